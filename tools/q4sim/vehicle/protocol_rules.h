#pragma once
// What the device accepts per J2534 protocol: baud rates, connect flags, which bus it uses.
#include <cstddef>
#include <cstdint>

#include "q4sim/vehicle/bus.h"

namespace qlq::sim {

bool IsSupportedProtocol(uint32_t protocolId);
bool IsValidBaudRate(uint32_t protocolId, uint32_t baud);
uint32_t AllowedConnectFlags(uint32_t protocolId);
BusKind BusOf(uint32_t protocolId);
bool IsCanProtocol(uint32_t protocolId);
bool IsKLineProtocol(uint32_t protocolId);
bool IsJ1850Protocol(uint32_t protocolId);

// SAE J1850 CRC-8 (polynomial 0x1D, initial 0xFF, final inversion) and the K-line sum checksum.
uint8_t J1850Crc(const uint8_t* data, size_t size);
uint8_t KLineChecksum(const uint8_t* data, size_t size);

}  // namespace qlq::sim
