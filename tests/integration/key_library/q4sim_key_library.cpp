// A key library as a vehicle maker ships one: qlq_compute_key with C linkage, here computing the
// q4sim ECU's key (the 4-byte seed rotated left by 7 bits, XOR 0x5A3C9E1F) for level 0x01 only.
#include <cstdint>

#if defined(_WIN32)
#define QLQ_KEY_EXPORT __declspec(dllexport)
#else
#define QLQ_KEY_EXPORT __attribute__((visibility("default")))
#endif

extern "C" QLQ_KEY_EXPORT int qlq_compute_key(unsigned level, const unsigned char* seed, unsigned seed_size,
                                              unsigned char* key, unsigned key_capacity, unsigned* key_size) {
    if (level != 0x01 || seed_size != 4 || key_capacity < 4)
        return 1;
    const uint32_t s =
        (uint32_t(seed[0]) << 24) | (uint32_t(seed[1]) << 16) | (uint32_t(seed[2]) << 8) | seed[3];
    const uint32_t k = ((s << 7) | (s >> 25)) ^ 0x5A3C9E1Fu;
    for (int i = 0; i < 4; ++i) key[i] = static_cast<unsigned char>(k >> (24 - 8 * i));
    *key_size = 4;
    return 0;
}
