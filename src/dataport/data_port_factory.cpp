#include "dataport/data_port_factory.h"

#include "dataport/bluetooth_port.h"
#include "dataport/data_port_log.h"
#include "dataport/identifier.h"
#include "dataport/open_failure.h"
#include "dataport/serial_port.h"
#include "dataport/socket_address.h"
#include "dataport/tcp_port.h"
#include "dataport/udp_port.h"
#include "dataport/usb_hid_port.h"
#include "dataport/winusb_port.h"

namespace qlq {

namespace {

constexpr uint32_t kConnectTimeoutMs = 10000;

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

}  // namespace

std::unique_ptr<PDataPort> CreateDataPort(const std::string& identifier, uint32_t flags) {
    PDataPortIdentifier id;
    if (!ParseDataPortIdentifier(identifier, flags, &id))
        return nullptr;
    if ((id.kind == PDataPortKind::Tcp || id.kind == PDataPortKind::Udp) && !NamesHost(id))
        return nullptr;
    switch (id.kind) {
        case PDataPortKind::Tcp: {
            auto port = std::make_unique<PDataPortTCP>(flags);
            if (!port->OpenPort(SocketTarget(id), kConnectTimeoutMs))
                return nullptr;
            return port;
        }
        case PDataPortKind::Udp: {
            auto port = std::make_unique<PDataPortUDP>(flags);
            if (!port->OpenPort(SocketTarget(id)))
                return nullptr;
            return port;
        }
        case PDataPortKind::Serial: {
            std::unique_ptr<PDataPortRs232> port = CreateSerialPort(flags);
            if (!port->OpenPort(id.name))
                return nullptr;
            return port;
        }
        case PDataPortKind::Bluetooth: {
            auto port = std::make_unique<PDataPortBluetoothSocket>(flags);
            if (!port->OpenPort(PSocketAddress(id.name, 0, PSocketAddress::kTypeBluetooth),
                                kConnectTimeoutMs))
                return nullptr;
            return port;
        }
        case PDataPortKind::UsbHid: {
            auto port = std::make_unique<PDataPortHBXUsbHid>(flags);
            if (!port->OpenPort(static_cast<uint32_t>(id.vendorId), static_cast<uint32_t>(id.productId),
                                id.instance))
                return nullptr;
            return port;
        }
        case PDataPortKind::WinUsb: {
            auto port = std::make_unique<PDataPortWinUsb>(flags);
            if (!port->OpenPort(id.interfaceGuid, id.vendorId, id.productId, id.instanceText))
                return nullptr;
            return port;
        }
        case PDataPortKind::Unknown:
            break;
    }
    return nullptr;
}

}  // namespace qlq
