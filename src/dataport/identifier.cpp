#include "dataport/identifier.h"

#include <string_view>

#include "dataport/data_port.h"
#include "dataport/transport_table.h"
#include "foundation/strings.h"

namespace qlq {

namespace {

constexpr std::string_view kAndroidBluetooth = "androidbluetooth://";

constexpr std::string_view kVid = "VID_";
constexpr std::string_view kPid = "PID_";
constexpr std::string_view kHidInstance = "DevInst_";

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a replacement that contained the searched
    // text would not loop forever.
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
    return text;
}

// Whole text must be decimal digits with a value up to `limit`.
bool ParseDecimal(std::string_view text, uint32_t limit, uint32_t* value) {
    if (text.empty())
        return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
        // Testing after each digit keeps v at or below the 32-bit limit before the next
        // multiplication, so the 64-bit value cannot overflow however long the text is. With limit
        // 65535, "65536" reaches 6553, then 65536, and is refused.
        if (v > limit)
            return false;
    }
    *value = static_cast<uint32_t>(v);
    return true;
}

// A USB vendor or product ID: 1 to 4 hex digits, nothing else.
bool ParseUsbId(std::string_view text, int32_t* value) {
    if (text.empty() || text.size() > 4)
        return false;
    int32_t v = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return false;
        }
        // Four digits give at most 0xFFFF, so a parsed ID is never negative and cannot be confused
        // with the -1 that WinUSB uses for an absent one. "0A2f" runs through 0, 10, 162 and 2607.
        v = v * 16 + digit;
    }
    *value = v;
    return true;
}

// The text after `prefix` within `field`; "absent" (false) when the prefix does not occur in it.
bool ValueAfter(std::string_view field, std::string_view prefix, std::string_view* value) {
    const size_t pos = field.find(prefix);
    if (pos == std::string_view::npos)
        return false;
    *value = field.substr(pos + prefix.size());
    return true;
}

// Cuts off the text up to the next "&" and moves *rest behind it: "VID_1&PID_2" yields "VID_1" and
// leaves "PID_2". Without an "&" the field is everything left and *rest becomes empty, which ends
// the loop in ParseWinUsb.
std::string_view TakeField(std::string_view* rest) {
    const size_t amp = rest->find('&');
    const std::string_view field = rest->substr(0, amp);
    *rest = amp == std::string_view::npos ? std::string_view() : rest->substr(amp + 1);
    return field;
}

}  // namespace

// Only the first three characters count: "com12" and "ttyUSB0" match, and so does a bare "COM".
// What follows is not checked.
bool IsSerialName(std::string_view text) {
    if (text.size() < 3)
        return false;
    const std::string_view head = text.substr(0, 3);
    return EqualsIgnoreCase(head, "COM") || EqualsIgnoreCase(head, "tty") || EqualsIgnoreCase(head, "cu.");
}

// host ":" port; the port follows the last ":", the host (possibly "[v6]") precedes it.
bool ParseSocketTarget(std::string_view rest, PDataPortIdentifier* out) {
    // The last colon is the separator because an IPv6 host has colons of its own: "[::1]:80"
    // splits into "[::1]" and "80".
    const size_t colon = rest.rfind(':');
    std::string_view host;
    std::string_view port = rest;
    // Without a colon the whole text is the port and the host stays empty, so "6000" alone means
    // port 6000 on the wildcard address.
    if (colon != std::string_view::npos) {
        port = rest.substr(colon + 1);
        host = rest.substr(0, colon);
    }
    uint32_t portValue = 0;
    if (!ParseDecimal(port, 0xFFFF, &portValue))
        return false;
    // Only a complete pair of brackets marks IPv6. The size test keeps a lone "[" from counting as
    // both ends.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        out->ipv6 = true;
    }
    out->host = std::string(host);
    out->port = static_cast<uint16_t>(portValue);
    return true;
}

bool ParseUsbHidFields(std::string_view rest, PDataPortIdentifier* out) {
    if (rest.find(kVid) == std::string_view::npos || rest.find(kPid) == std::string_view::npos)
        return false;
    const std::string_view vendorField = TakeField(&rest);
    const std::string_view productField = TakeField(&rest);
    std::string_view value;
    out->vendorId = 0;
    out->productId = 0;
    out->instance = 0;
    if (ValueAfter(vendorField, kVid, &value) && !ParseUsbId(value, &out->vendorId))
        return false;
    if (ValueAfter(productField, kPid, &value) && !ParseUsbId(value, &out->productId))
        return false;
    if (ValueAfter(rest, kHidInstance, &value) && !ParseDecimal(value, 0xFFFFFFFFu, &out->instance))
        return false;
    return true;
}

bool ParseWinUsbFields(std::string_view rest, PDataPortIdentifier* out) {
    if (rest.empty())
        return false;
    out->vendorId = -1;
    out->productId = -1;
    while (!rest.empty()) {
        if (BeginsWith(rest, kWinUsbInstance)) {
            const std::string_view instance = rest.substr(kWinUsbInstance.size());
            const size_t close = instance.rfind(']');
            out->instanceText =
                close == std::string_view::npos ? std::string() : std::string(instance.substr(0, close));
            rest = std::string_view();
        } else if (BeginsWith(rest, kVid) || BeginsWith(rest, kPid) ||
                   BeginsWith(rest, kWinUsbInterfaceGuid)) {
            const std::string_view field = TakeField(&rest);
            if (BeginsWith(field, kVid)) {
                if (!ParseUsbId(field.substr(kVid.size()), &out->vendorId))
                    return false;
            } else if (BeginsWith(field, kPid)) {
                if (!ParseUsbId(field.substr(kPid.size()), &out->productId))
                    return false;
            } else {
                out->interfaceGuid = std::string(field.substr(kWinUsbInterfaceGuid.size()));
            }
        } else {
            return false;
        }
    }
    return true;
}

bool ParseDataPortIdentifier(const std::string& identifier, uint32_t flags, PDataPortIdentifier* out) {
    *out = PDataPortIdentifier();
    const std::string text = (flags & DATAPORT_ANDROID_BLUETOOTH_ALIAS)
                                 ? ReplaceAll(identifier, kAndroidBluetooth, kBluetooth)
                                 : identifier;
    const PDataPortTransport* transport = FindTransport(text);
    if (transport != nullptr) {
        out->kind = transport->kind;
        if (transport->parse(std::string_view(text).substr(transport->scheme.size()), out))
            return true;
    }
    *out = PDataPortIdentifier();
    return false;
}

std::string WinUsbDeviceIdentifier(std::string_view vendorId, std::string_view productId,
                                   std::string_view interfaceGuid, std::string_view instance) {
    std::string identifier = "winusb://VID_";
    identifier.append(vendorId).append("&PID_").append(productId).append("&");
    if (!interfaceGuid.empty())
        identifier.append(kWinUsbInterfaceGuid).append(interfaceGuid).append("&");
    identifier.append(kWinUsbInstance).append(instance).append("]");
    return identifier;
}

}  // namespace qlq
