#include "dataport/transport_table.h"

#include <algorithm>
#include <cctype>

#include "dataport/bluetooth_port.h"
#include "dataport/data_port_log.h"
#include "dataport/j2534_data_port_string.h"
#include "dataport/open_failure.h"
#include "dataport/platform/socket_api.h"
#include "dataport/serial_port.h"
#include "dataport/socket_address.h"
#include "dataport/tcp_port.h"
#include "dataport/udp_port.h"
#include "dataport/usb_hid_port.h"
#include "dataport/usb_search.h"
#include "dataport/winusb_port.h"
#include "foundation/format.h"
#include "foundation/strings.h"

namespace qlq {
namespace {

constexpr std::string_view kTcp = "tcp://";
constexpr std::string_view kUdp = "udp://";
constexpr std::string_view kUsbHid = "hbxusbhid://";
constexpr std::string_view kWinUsb = "winusb://";

constexpr std::string_view kApplicationSerial = "com://";
constexpr std::string_view kApplicationUsb = "usb://";

constexpr uint32_t kConnectTimeoutMs = 10000;

std::string Cased(std::string text, int (*convert)(int)) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [convert](unsigned char c) { return static_cast<char>(convert(c)); });
    return text;
}

// ---- Serial line ----

bool ParseSerial(std::string_view rest, PDataPortIdentifier* out) {
    out->name = std::string(rest);
    return true;
}

std::unique_ptr<PDataPort> OpenSerial(const PDataPortIdentifier& id, uint32_t flags) {
    std::unique_ptr<PDataPortRs232> port = CreateSerialPort(flags);
    if (!port->OpenPort(id.name))
        return nullptr;
    return port;
}

// Windows names its serial ports case-insensitively; device paths elsewhere are exact.
std::string SerialClaimKey(const PDataPortIdentifier& id, const std::string&) {
    return Cased(id.name.substr(0, 3), ::toupper) == "COM" ? Cased(id.name, ::toupper) : id.name;
}

std::string SerialFromApplication(const std::string& dataPort) {
    return dataPort.substr(kApplicationSerial.size());
}

std::string SerialToApplication(const std::string& identifier) {
    return std::string(kApplicationSerial) + identifier;
}

// ---- Sockets ----

PSocketAddress SocketTarget(const PDataPortIdentifier& id) {
    return PSocketAddress(id.host, id.port, id.ipv6 ? PSocketAddress::kTypeIPv6 : PSocketAddress::kTypeIPv4);
}

// A socket port without a host would go to the unspecified address 0.0.0.0, which many systems
// take for this machine: never the device the user meant.
bool NamesHost(const PDataPortIdentifier& id) {
    if (!id.host.empty())
        return true;
    DataPortLog("ERROR: CreateDataPort() The socket data port names no host.\n");
    RecordDataPortOpenFailure("no host given");
    return false;
}

std::unique_ptr<PDataPort> OpenTcp(const PDataPortIdentifier& id, uint32_t flags) {
    if (!NamesHost(id))
        return nullptr;
    auto port = std::make_unique<PDataPortTCP>(flags);
    if (!port->OpenPort(SocketTarget(id), kConnectTimeoutMs))
        return nullptr;
    return port;
}

std::unique_ptr<PDataPort> OpenUdp(const PDataPortIdentifier& id, uint32_t flags) {
    if (!NamesHost(id))
        return nullptr;
    auto port = std::make_unique<PDataPortUDP>(flags);
    if (!port->OpenPort(SocketTarget(id)))
        return nullptr;
    return port;
}

// A numeric address in its one text: the system connects "127.1" and "127.0.0.1" to one device.
// A host name is only lower-cased: looking it up here would make every claim wait for a lookup.
std::string SocketClaimKey(std::string_view scheme, const PDataPortIdentifier& id) {
    const std::string numeric =
        sockets::NumericAddressText(id.host, id.ipv6 ? sockets::Family::IPv6 : sockets::Family::IPv4);
    const std::string host = numeric.empty() ? Cased(id.host, ::tolower) : numeric;
    return Format(id.ipv6 ? "%s[%s]:%u" : "%s%s:%u", std::string(scheme).c_str(), host.c_str(),
                  static_cast<unsigned>(id.port));
}

std::string TcpClaimKey(const PDataPortIdentifier& id, const std::string&) {
    return SocketClaimKey(kTcp, id);
}

std::string UdpClaimKey(const PDataPortIdentifier& id, const std::string&) {
    return SocketClaimKey(kUdp, id);
}

// The application names the host; the device's port is always the same.
std::string SocketFromApplication(const std::string& dataPort) {
    return Format("%s:%u", dataPort.c_str(), kSocketDevicePort);
}

std::string SocketToApplication(const std::string& identifier) {
    return identifier;
}

// ---- Bluetooth ----

bool ParseBluetooth(std::string_view rest, PDataPortIdentifier* out) {
    out->name = std::string(rest);
    return true;
}

std::unique_ptr<PDataPort> OpenBluetooth(const PDataPortIdentifier& id, uint32_t flags) {
    auto port = std::make_unique<PDataPortBluetoothSocket>(flags);
    if (!port->OpenPort(PSocketAddress(id.name, 0, PSocketAddress::kTypeBluetooth), kConnectTimeoutMs))
        return nullptr;
    return port;
}

// ---- USB HID ----

std::unique_ptr<PDataPort> OpenUsbHid(const PDataPortIdentifier& id, uint32_t flags) {
    auto port = std::make_unique<PDataPortHBXUsbHid>(flags);
    if (!port->OpenPort(static_cast<uint32_t>(id.vendorId), static_cast<uint32_t>(id.productId), id.instance))
        return nullptr;
    return port;
}

// ---- WinUSB ----

std::unique_ptr<PDataPort> OpenWinUsb(const PDataPortIdentifier& id, uint32_t flags) {
    auto port = std::make_unique<PDataPortWinUsb>(flags);
    if (!port->OpenPort(id.interfaceGuid, id.vendorId, id.productId, id.instanceText))
        return nullptr;
    return port;
}

// A WinUSB device is the one its instance names, whatever IDs or interface class the identifier
// adds; without an instance it names no device in particular.
std::string WinUsbClaimKey(const PDataPortIdentifier& id, const std::string& identifier) {
    return id.instanceText.empty()
               ? identifier
               : std::string(kWinUsb) + std::string(kWinUsbInstance) + id.instanceText + "]";
}

// The application names the instance; the interface class is the family's.
std::string WinUsbFromApplication(const std::string& dataPort) {
    return std::string(kWinUsb) + std::string(kWinUsbInterfaceGuid) + kFamilyInterfaceGuid + "&" +
           std::string(kWinUsbInstance) + dataPort.substr(kApplicationUsb.size()) + "]";
}

std::string WinUsbToApplication(const std::string& identifier) {
    const size_t open = identifier.find(kWinUsbInstance);
    const size_t close = identifier.rfind(']');
    if (open == std::string::npos || close == std::string::npos || close < open + kWinUsbInstance.size())
        return std::string();
    const size_t first = open + kWinUsbInstance.size();
    return std::string(kApplicationUsb) + identifier.substr(first, close - first);
}

// The serial row first: its identifiers have no scheme.
const PDataPortTransport kTransports[] = {
    {PDataPortKind::Serial, "", ParseSerial, OpenSerial, SerialClaimKey, kApplicationSerial,
     SerialFromApplication, SerialToApplication},
    {PDataPortKind::Tcp, kTcp, ParseSocketTarget, OpenTcp, TcpClaimKey, kTcp, SocketFromApplication,
     SocketToApplication},
    {PDataPortKind::Udp, kUdp, ParseSocketTarget, OpenUdp, UdpClaimKey, kUdp, SocketFromApplication,
     SocketToApplication},
    {PDataPortKind::Bluetooth, kBluetooth, ParseBluetooth, OpenBluetooth, nullptr, "", nullptr, nullptr},
    {PDataPortKind::UsbHid, kUsbHid, ParseUsbHidFields, OpenUsbHid, nullptr, "", nullptr, nullptr},
    {PDataPortKind::WinUsb, kWinUsb, ParseWinUsbFields, OpenWinUsb, WinUsbClaimKey, kApplicationUsb,
     WinUsbFromApplication, WinUsbToApplication},
};

}  // namespace

const PDataPortTransport* FindTransport(std::string_view identifier) {
    for (const PDataPortTransport& transport : kTransports) {
        if (transport.scheme.empty() ? IsSerialName(identifier) : BeginsWith(identifier, transport.scheme))
            return &transport;
    }
    return nullptr;
}

const PDataPortTransport* FindTransport(PDataPortKind kind) {
    for (const PDataPortTransport& transport : kTransports)
        if (transport.kind == kind)
            return &transport;
    return nullptr;
}

const PDataPortTransport* FindApplicationTransport(std::string_view dataPort) {
    for (const PDataPortTransport& transport : kTransports) {
        if (!transport.applicationScheme.empty() && BeginsWith(dataPort, transport.applicationScheme))
            return &transport;
    }
    return nullptr;
}

std::string NormalisedDataPortIdentifier(const std::string& identifier) {
    PDataPortIdentifier parsed;
    if (!ParseDataPortIdentifier(identifier, 0, &parsed))
        return identifier;
    const PDataPortTransport* transport = FindTransport(parsed.kind);
    return transport->claimKey ? transport->claimKey(parsed, identifier) : identifier;
}

}  // namespace qlq
