#pragma once
// The seeded random choices of fault injection.
#include <cstdint>
#include <random>
#include <vector>

#include "q4sim/foundation/sim_options.h"

namespace qlq::sim {

class FaultInjector {
  public:
    FaultInjector(const FaultOptions& options, uint32_t seed) : options_(options), random_(seed) {}

    const FaultOptions& options() const { return options_; }
    // True for about one call in `oneIn` (never for 0).
    bool Roll(uint32_t oneIn);
    // 1..16 noise bytes that never contain 0xA5, so they cannot fake a start of frame.
    std::vector<uint8_t> Junk();
    // Cuts bytes into pieces of 1..7 bytes.
    std::vector<std::vector<uint8_t>> Split(const std::vector<uint8_t>& bytes);
    size_t Below(size_t n) { return n ? size_t(random_() % n) : 0; }

  private:
    FaultOptions options_;
    std::mt19937 random_;
};

}  // namespace qlq::sim
