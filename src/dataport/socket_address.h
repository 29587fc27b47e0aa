#pragma once
// PSocketAddress: an IPv4, IPv6 or Bluetooth address as text plus a port, and its conversion to and
// from the system's records. A value type; copy freely.
#include <cstdint>
#include <string>

#include "dataport/platform/socket_api.h"

namespace qlq {

class PSocketAddress {
  public:
    static constexpr int32_t kTypeNone = 0;
    static constexpr int32_t kTypeIPv4 = 1;
    static constexpr int32_t kTypeIPv6 = 2;
    static constexpr int32_t kTypeBluetooth = 3;

    // The IPv4 wildcard address, port 0.
    PSocketAddress() = default;
    // `text`: IPv4 dotted-decimal or host name (type IPv4), IPv6 literal or host name without brackets
    // (type IPv6), "%02X:%02X:%02X:%02X:%02X:%02X" (type Bluetooth; port is the RFCOMM channel).
    // Empty text, "0.0.0.0" (IPv4) and "00:00:00:00:00:00" (Bluetooth) are the wildcard address.
    PSocketAddress(const std::string& text, uint16_t port, int32_t type);
    // From a system record; an unknown family gives type none with empty text.
    explicit PSocketAddress(const sockets::Endpoint& endpoint);

    bool IsAny() const { return any_; }
    const std::string& GetText() const { return text_; }
    uint16_t GetPort() const { return port_; }
    int32_t GetType() const { return type_; }

    // Converts to a system record, looking the host up when the text is not a numeric literal (may
    // block for the lookup). Returns a PSocket status: 0, PSOCKET_ERR_ADDRESS when the address cannot
    // be converted, PSOCKET_ERR_HOST_NOT_FOUND when a host has no address of the type's family.
    uint32_t ToEndpoint(sockets::Endpoint* endpoint) const;

  private:
    bool any_ = true;
    std::string text_;
    uint16_t port_ = 0;
    int32_t type_ = kTypeIPv4;
};

// Parses "h:h:h:h:h:h" (one or two hex digits per field) into the 64-bit device address, field i
// into byte i (least significant first). False on any other text.
bool ParseBluetoothAddress(const std::string& text, uint8_t address[8]);

}  // namespace qlq
