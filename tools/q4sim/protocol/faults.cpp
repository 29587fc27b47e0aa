/*
 * Draws fault decisions, noise bytes and cut points from one seeded generator, so a run repeats
 * only if the seed and the order of calls both stay the same.
 */
#include "q4sim/protocol/faults.h"

#include <algorithm>

namespace qlq::sim {

bool FaultInjector::Roll(uint32_t oneIn) {
    if (oneIn == 0)
        return false;
    return random_() % oneIn == 0;
}

std::vector<uint8_t> FaultInjector::Junk() {
    std::vector<uint8_t> junk(1 + Below(16));
    for (uint8_t& b : junk) {
        do {
            b = uint8_t(random_());
        } while (b == 0xA5);
    }
    return junk;
}

std::vector<std::vector<uint8_t>> FaultInjector::Split(const std::vector<uint8_t>& bytes) {
    std::vector<std::vector<uint8_t>> pieces;
    for (size_t at = 0; at < bytes.size();) {
        // The remaining length caps the last piece: 10 bytes with drawn lengths 4 and 7 become
        // pieces of 4 and 6.
        const size_t n = std::min(bytes.size() - at, 1 + Below(7));
        pieces.emplace_back(bytes.begin() + at, bytes.begin() + at + n);
        at += n;
    }
    return pieces;
}

}  // namespace qlq::sim
