#include "dataport/data_port_factory.h"

#include "dataport/bluetooth_port.h"
#include "dataport/data_port_log.h"
#include "dataport/identifier.h"
#include "dataport/open_failure.h"
#include "dataport/serial_port.h"
#include "dataport/socket_address.h"
#include "dataport/tcp_port.h"
#include "dataport/udp_port.h"

namespace qlq {

namespace {

constexpr uint32_t kConnectTimeoutMs = 10000;

PSocketAddress SocketTarget(const PDataPortIdentifier& id) {
    return PSocketAddress(id.host, id.port, id.ipv6 ? PSocketAddress::kTypeIPv6 : PSocketAddress::kTypeIPv4);
}

// Transports this build does not carry are recognised, and refuse to open.
std::unique_ptr<PDataPort> Unavailable(const char* transport, const std::string& identifier) {
    DataPortLog("%s: data port transport is not available; cannot open %s.\n", transport, identifier.c_str());
    RecordDataPortOpenFailure(Format("the %s transport is not available", transport));
    return nullptr;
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
        case PDataPortKind::UsbHid:
            return Unavailable("HBX-USB-HID", identifier);
        case PDataPortKind::WinUsb:
            return Unavailable("WinUSB", identifier);
        case PDataPortKind::Unknown:
            break;
    }
    return nullptr;
}

}  // namespace qlq
