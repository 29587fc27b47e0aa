/*
 * Answers fixed questions about a J2534 protocol id, such as its baud rates, connect flags and
 * bus, and computes two message check bytes. The functions keep no state.
 */
#include "q4sim/vehicle/protocol_rules.h"

#include <cstddef>

#include "qlq432/j2534.h"

namespace qlq::sim {

// The range test works because J2534 numbers these protocols without gaps, from J1850VPW (1) to
// ISO15765 (6).
bool IsSupportedProtocol(uint32_t p) {
    return p >= J1850VPW && p <= ISO15765;
}
bool IsCanProtocol(uint32_t p) {
    return p == CAN || p == ISO15765;
}
bool IsKLineProtocol(uint32_t p) {
    return p == ISO9141 || p == ISO14230;
}
bool IsJ1850Protocol(uint32_t p) {
    return p == J1850VPW || p == J1850PWM;
}

bool IsValidBaudRate(uint32_t p, uint32_t baud) {
    switch (p) {
        case J1850VPW:
            return baud == 10400 || baud == 41600;
        case J1850PWM:
            return baud == 41600 || baud == 83300;
        case ISO9141:
        case ISO14230:
            return baud >= 4800 && baud <= 115200;
        case CAN:
        case ISO15765:
            return baud == 125000 || baud == 250000 || baud == 500000 || baud == 1000000;
        default:
            return false;
    }
}

uint32_t AllowedConnectFlags(uint32_t p) {
    if (IsCanProtocol(p))
        return CAN_29BIT_ID | CAN_ID_BOTH;
    if (IsKLineProtocol(p))
        return ISO9141_NO_CHECKSUM | ISO9141_K_LINE_ONLY;
    return 0;
}

// Whatever is not CAN, K-line or VPW comes out as kJ1850Pwm, so the id must already have passed
// IsSupportedProtocol.
BusKind BusOf(uint32_t p) {
    if (IsCanProtocol(p))
        return BusKind::kCan;
    if (IsKLineProtocol(p))
        return BusKind::kKLine;
    return p == J1850VPW ? BusKind::kJ1850Vpw : BusKind::kJ1850Pwm;
}

// Works bit by bit, highest bit first; the cast drops the bit shifted out. No data gives 0x00, the
// inverted start value.
uint8_t J1850Crc(const uint8_t* data, size_t size) {
    uint8_t crc = 0xFF;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b) crc = uint8_t(crc & 0x80 ? (crc << 1) ^ 0x1D : crc << 1);
    }
    return uint8_t(~crc);
}

// The sum wraps at 256: C1 + 33 + F1 is 1E5, which gives E5.
uint8_t KLineChecksum(const uint8_t* data, size_t size) {
    uint8_t sum = 0;
    for (size_t i = 0; i < size; ++i) sum = uint8_t(sum + data[i]);
    return sum;
}

}  // namespace qlq::sim
