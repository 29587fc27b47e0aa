#pragma once
// Integers inside command packets are big-endian; the application's records are little-endian.
// These helpers are the only way the code reads or writes either: no buffer is ever cast to a struct.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qlq {

inline uint16_t ReadBE16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t ReadBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint32_t ReadLE32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void WriteBE16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void WriteBE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline void WriteLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Forms of a width chosen at run time (1 to 4 bytes): the fields whose size a record or a command
// names.
inline uint32_t ReadBE(const uint8_t* p, size_t width) {
    uint32_t v = 0;
    for (size_t i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
}
// The fewest bytes (1 to 4) that hold v: the width of a field written in its minimal form.
inline size_t MinimalWidth(uint32_t v) {
    return v <= 0xFF ? 1 : v <= 0xFFFF ? 2 : v <= 0xFFFFFF ? 3 : 4;
}
// Returns the byte after the field.
inline uint8_t* WriteBE(uint8_t* p, uint32_t v, size_t width) {
    for (size_t i = 0; i < width; ++i) p[i] = uint8_t(v >> (8 * (width - 1 - i)));
    return p + width;
}

// Appending forms, for assembling requests in a byte vector.
inline void AppendBE16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
inline void AppendBE32(std::vector<uint8_t>& out, uint32_t v) {
    AppendBE16(out, uint16_t(v >> 16));
    AppendBE16(out, uint16_t(v));
}

inline void AppendBE(std::vector<uint8_t>& out, uint32_t v, size_t width) {
    for (size_t i = width; i-- > 0;) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace qlq
