#include "dataport/socket_address.h"

#include <cstring>

#include "dataport/socket.h"
#include "foundation/codecs.h"
#include "foundation/format.h"
#include "foundation/strings.h"

namespace qlq {

namespace {

constexpr int kBluetoothFields = 6;

bool AllZero(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return true;
}

}  // namespace

// Bytes 6 and 7 stay zero because only six fields are read. A failure part-way leaves the fields
// already parsed in the array, so its contents count only when true is returned.
bool ParseBluetoothAddress(const std::string& text, uint8_t address[8]) {
    std::memset(address, 0, 8);
    size_t pos = 0;
    for (int field = 0; field < kBluetoothFields; ++field) {
        if (field > 0) {
            if (pos >= text.size() || text[pos] != ':')
                return false;
            ++pos;
        }
        int value = 0;
        size_t digits = 0;
        // Takes up to three digits so that an overlong field is caught by the check below: "1A2"
        // ends with digits == 3 and is rejected, while "1A" gives 1 * 16 + 10 = 26.
        while (pos < text.size() && digits < 3 && HexDigitValue(text[pos]) >= 0) {
            value = value * 16 + HexDigitValue(text[pos]);
            ++pos;
            ++digits;
        }
        if (digits == 0 || digits > 2)
            return false;
        address[field] = static_cast<uint8_t>(value);
    }
    return pos == text.size();
}

PSocketAddress::PSocketAddress(const std::string& text, uint16_t port, int32_t type)
    : text_(text), port_(port), type_(type) {
    any_ = text.empty() || (type == kTypeIPv4 && EqualsIgnoreCase(text, "0.0.0.0")) ||
           (type == kTypeBluetooth && EqualsIgnoreCase(text, "00:00:00:00:00:00"));
}

PSocketAddress::PSocketAddress(const sockets::Endpoint& endpoint) : any_(false), type_(kTypeNone) {
    switch (endpoint.family) {
        case sockets::Family::IPv4:
        case sockets::Family::IPv6: {
            const bool v4 = endpoint.family == sockets::Family::IPv4;
            type_ = v4 ? kTypeIPv4 : kTypeIPv6;
            port_ = endpoint.port;
            any_ = AllZero(endpoint.address, v4 ? 4 : 16);
            if (!any_)
                text_ = sockets::AddressText(endpoint);
            break;
        }
        case sockets::Family::Bluetooth: {
            const uint8_t* a = endpoint.address;
            type_ = kTypeBluetooth;
            port_ = endpoint.port;
            any_ = AllZero(a, 8);
            text_ = Format("%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
            break;
        }
        case sockets::Family::None:
            break;
    }
}

uint32_t PSocketAddress::ToEndpoint(sockets::Endpoint* endpoint) const {
    *endpoint = sockets::Endpoint();
    switch (type_) {
        case kTypeIPv4:
        case kTypeIPv6: {
            const sockets::Family family = type_ == kTypeIPv4 ? sockets::Family::IPv4 : sockets::Family::IPv6;
            if (any_) {
                endpoint->family = family;
            } else if (sockets::Resolve(text_, family, endpoint) != sockets::Error::None) {
                return PSOCKET_ERR_HOST_NOT_FOUND;
            }
            endpoint->port = port_;
            return PSOCKET_OK;
        }
        case kTypeBluetooth:
            endpoint->family = sockets::Family::Bluetooth;
            endpoint->port = static_cast<uint16_t>(port_ & 0xFF);
            if (any_)
                return PSOCKET_OK;
            return ParseBluetoothAddress(text_, endpoint->address) ? PSOCKET_OK : PSOCKET_ERR_ADDRESS;
        default:
            return PSOCKET_ERR_ADDRESS;
    }
}

}  // namespace qlq
