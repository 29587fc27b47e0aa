#pragma once
// What the simulated ECU expects of a reflash: the key for its security-access seed and the
// checksum it reports at the end of a download.
#include <cstddef>
#include <cstdint>

namespace qlq::app {

// The key the ECU accepts for `seed` (service 0x27): the seed rotated left by 7 bits, XOR 0x5A3C9E1F.
uint32_t SecurityKeyForSeed(uint32_t seed);

// CRC-32 as the ECU reports it after transfer exit (IEEE 802.3: reflected polynomial 0xEDB88320,
// initial value and final XOR 0xFFFFFFFF). `crc` continues an earlier result.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0);

}  // namespace qlq::app
