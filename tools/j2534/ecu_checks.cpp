/*
 * Stateless integer arithmetic for a reflash: a key computed from a seed, and a CRC-32 worked out
 * bit by bit without a table.
 */
#include "ecu_checks.h"

namespace qlq::app {

uint32_t SecurityKeyForSeed(uint32_t seed) {
    return ((seed << 7) | (seed >> 25)) ^ 0x5A3C9E1Fu;
}

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc) {
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // 0u - 1u is all ones, so the polynomial is applied just when the lowest bit is set,
        // without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

}  // namespace qlq::app
