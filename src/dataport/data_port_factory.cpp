#include "dataport/data_port_factory.h"

#include "dataport/bluetooth_port.h"
#include "dataport/identifier.h"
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

}  // namespace

std::unique_ptr<PDataPort> CreateDataPort(const std::string& identifier, uint32_t flags) {
    PDataPortIdentifier id;
    if (!ParseDataPortIdentifier(identifier, flags, &id))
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
