#pragma once
// Data port identifiers: the URL-like names of the transports.
//
//   COM3, tty..., cu...            serial port (first three characters, any case); the whole text
//   tcp://host:port                TCP; host is an IPv4 literal or name, or [IPv6] in brackets
//   udp://host:port                UDP, as TCP
//   bluetoothsocket://aa:bb:...    Bluetooth RFCOMM
//   androidbluetooth://...         the same, only with DATAPORT_ANDROID_BLUETOOTH_ALIAS
//   hbxusbhid://VID_v&PID_p[&DevInst_n]
//   winusb://fields                fields in any order: VID_hex, PID_hex, DevIntGuid_{guid},
//                                  and last DevInst:[instance] (which may itself hold "&")
//
// Scheme prefixes are compared case-sensitively.
#include <cstdint>
#include <string>
#include <string_view>

namespace qlq {

enum class PDataPortKind { Unknown, Serial, Tcp, Udp, Bluetooth, UsbHid, WinUsb };

struct PDataPortIdentifier {
    PDataPortKind kind = PDataPortKind::Unknown;
    // Serial: the port name. Bluetooth: the address text after the scheme.
    std::string name;
    // TCP / UDP: host (brackets removed; empty means the wildcard address) and port.
    std::string host;
    bool ipv6 = false;
    uint16_t port = 0;
    // USB HID: IDs and instance number (0 when absent). WinUSB: IDs, -1 when absent (any device).
    int32_t vendorId = 0;
    int32_t productId = 0;
    uint32_t instance = 0;
    // WinUSB: device interface GUID text (with braces; empty when absent) and instance text.
    std::string interfaceGuid;
    std::string instanceText;
};

// The WinUSB fields that the transport table writes as well as reads.
constexpr std::string_view kWinUsbInterfaceGuid = "DevIntGuid_";
constexpr std::string_view kWinUsbInstance = "DevInst:[";

// The identifier a WinUSB search reports for one device: "winusb://VID_v&PID_p&", then
// "DevIntGuid_g&" when `interfaceGuid` is not empty, then "DevInst:[instance]".
std::string WinUsbDeviceIdentifier(std::string_view vendorId, std::string_view productId,
                                   std::string_view interfaceGuid, std::string_view instance);

// Parses an identifier. Returns false, leaving *out of kind Unknown, when the text has no known form
// or a field of a known form is malformed (a port that is not a decimal number up to 65535, an ID
// that is not 1 to 4 hex digits, an instance that is not a decimal number, an unknown WinUSB field).
// The transport is found in dataport/transport_table.h; the field parsers below are its rows'.
bool ParseDataPortIdentifier(const std::string& identifier, uint32_t flags, PDataPortIdentifier* out);

// A serial line's name: "COM", "tty" or "cu." (any case) and anything after.
bool IsSerialName(std::string_view text);

// The fields after a transport's scheme, into *out; false when one is malformed.
// TCP and UDP: host ":" port; the port follows the last ":", the host (possibly "[v6]") precedes it.
bool ParseSocketTarget(std::string_view rest, PDataPortIdentifier* out);
// USB HID: VID_v&PID_p[&DevInst_n].
bool ParseUsbHidFields(std::string_view rest, PDataPortIdentifier* out);
// WinUSB: VID_, PID_ and DevIntGuid_ fields in any order, then DevInst:[instance].
bool ParseWinUsbFields(std::string_view rest, PDataPortIdentifier* out);

}  // namespace qlq
