#pragma once
// The 30-byte Windows Bluetooth socket address record (SOCKADDR_BTH, packed): address family
// AF_BTH (32), the 64-bit device address, the service class GUID and the RFCOMM channel, all
// little-endian. Built and read here so that its bytes are the same on every build and can be
// checked anywhere; only the Winsock layer hands it to the system.
#include <array>
#include <cstddef>
#include <cstdint>

#include "dataport/platform/socket_api.h"

namespace qlq {
namespace sockets {

constexpr size_t kBthAddressRecordSize = 30;
constexpr uint16_t kAddressFamilyBth = 32;

// The service class of the record: 00000003-0000-1000-8000-00805F9B34FB (the RFCOMM protocol UUID,
// which the system matches against the device's service records when the channel is 0), in the
// memory layout of a GUID.
constexpr uint8_t kRfcommServiceClass[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10,
                                             0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

inline std::array<uint8_t, kBthAddressRecordSize> EncodeBthAddressRecord(const Endpoint& endpoint) {
    std::array<uint8_t, kBthAddressRecordSize> record{};
    record[0] = static_cast<uint8_t>(kAddressFamilyBth);
    record[1] = static_cast<uint8_t>(kAddressFamilyBth >> 8);
    for (size_t i = 0; i < 8; ++i) record[2 + i] = endpoint.address[i];
    for (size_t i = 0; i < 16; ++i) record[10 + i] = kRfcommServiceClass[i];
    record[26] = static_cast<uint8_t>(endpoint.port & 0xFF);
    return record;
}

// False unless the record is at least 30 bytes of family AF_BTH.
inline bool DecodeBthAddressRecord(const uint8_t* record, size_t length, Endpoint* endpoint) {
    if (length < kBthAddressRecordSize || (record[0] | (record[1] << 8)) != kAddressFamilyBth)
        return false;
    *endpoint = Endpoint();
    endpoint->family = Family::Bluetooth;
    for (size_t i = 0; i < 8; ++i) endpoint->address[i] = record[2 + i];
    endpoint->port = static_cast<uint16_t>(record[26] | (record[27] << 8));
    return true;
}

}  // namespace sockets
}  // namespace qlq
