#pragma once
// SHA-1 message digest (FIPS 180-1). The chained XOR of the trace file format keys each
// 20-byte segment with the digest of the one before it.
#include <array>
#include <cstddef>
#include <cstdint>

namespace qlq {

using Sha1Digest = std::array<uint8_t, 20>;

class Sha1 {
  public:
    Sha1();
    void Update(const uint8_t* data, size_t length);
    // Pads, returns the digest and leaves the object ready for a new message.
    Sha1Digest Final();

    static Sha1Digest Of(const uint8_t* data, size_t length);

  private:
    void Reset();
    void Compress(const uint8_t* block);

    std::array<uint32_t, 5> state_;
    std::array<uint8_t, 64> buffer_;
    size_t buffered_ = 0;
    uint64_t totalBytes_ = 0;
};

}  // namespace qlq
