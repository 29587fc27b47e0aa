#include "dataport/bluetooth_port.h"

#include "dataport/data_port_log.h"
#include "dataport/open_failure.h"
#include "dataport/platform/bluetooth_api.h"
#include "dataport/socket_port_helpers.h"
#include "foundation/format.h"
#include "foundation/strings.h"

namespace qlq {

namespace {
constexpr const char* kFallbackName = "BluetoothDevice";
constexpr const char* kPeerClosed = "The Bluetooth device closed the connection.";
}  // namespace

uint32_t LookupBluetoothDevices(std::vector<std::string>* addresses, std::vector<std::string>* names) {
    addresses->clear();
    names->clear();
    std::vector<sockets::BluetoothDeviceRecord> devices;
    switch (sockets::ActiveBluetooth().LookupDevices(&devices)) {
        case sockets::BluetoothLookup::StartupFailed:
            return PSOCKET_ERR_STARTUP;
        case sockets::BluetoothLookup::Failed:
            return PSOCKET_ERR_LOOKUP;
        case sockets::BluetoothLookup::Done:
            break;
    }
    for (const sockets::BluetoothDeviceRecord& device : devices) {
        const uint8_t* a = device.address;
        addresses->push_back(Format("%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]));
        names->push_back(device.name);
    }
    return addresses->empty() ? PSOCKET_ERR_NO_DEVICE : PSOCKET_OK;
}

std::string BluetoothDeviceName(const std::string& addressText) {
    std::vector<std::string> addresses, names;
    if (LookupBluetoothDevices(&addresses, &names) != PSOCKET_OK)
        return kFallbackName;
    for (size_t i = 0; i < addresses.size(); ++i) {
        if (EqualsIgnoreCase(addresses[i], addressText) && !names[i].empty())
            return names[i];
    }
    return kFallbackName;
}

PDataPortBluetoothSocket::PDataPortBluetoothSocket(uint32_t flags) : PDataPort(flags) {}

PDataPortBluetoothSocket::~PDataPortBluetoothSocket() {
    ClosePort();
}

std::string& PDataPortBluetoothSocket::GetIdentifier(std::string& identifier) const {
    identifier = "bluetoothsocket://" + addressText_;
    return identifier;
}

bool PDataPortBluetoothSocket::OpenPort(const PSocketAddress& device, uint32_t connectTimeoutMs) {
    ClosePort();
    const char* text = device.GetText().c_str();
    DataPortLog("Opening Bluetooth socket connection %s...\n", text);
    uint32_t status = socket_.Create(PSocket::kKindBluetooth, PSocket::kNonBlocking | PSocket::kSendAll,
                                     PSocketAddress::kTypeBluetooth);
    if (status != PSOCKET_OK) {
        DataPortLogSystemError(socket_.SystemError(), "Socket creation failed. Status = %u.\n", status);
        return false;
    }
    status = socket_.Connect(device, false);
    if (status != PSOCKET_OK) {
        DataPortLogSystemError(socket_.SystemError(),
                               "Error initiating socket connection to %s. Status = %u.\n", text, status);
        return false;
    }
    status = WaitForConnection(socket_, connectTimeoutMs);
    if (status == PSOCKET_ERR_IN_PROGRESS) {
        DataPortLog("Socket connection timed out while connecting to %s.\n", text);
        RecordDataPortOpenFailure(Format("no answer from Bluetooth device %s", text));
        return false;
    }
    if (status != PSOCKET_OK) {
        DataPortLogSystemError(socket_.SystemError(), "Socket connection failed while connecting to %s.\n",
                               text);
        RecordDataPortOpenFailure(Format("could not connect to Bluetooth device %s", text));
        return false;
    }
    // A peer the system reports in another form than a Bluetooth address is the one asked for.
    PSocketAddress peer;
    if (socket_.GetPeerAddress(&peer) != PSOCKET_OK || peer.GetType() != PSocketAddress::kTypeBluetooth)
        peer = device;
    DataPortLog("Socket successfully connected to %s on channel %u!\n", peer.GetText().c_str(),
                static_cast<unsigned>(peer.GetPort() & 0xFF));
    PSocketAddress local;
    if (socket_.GetLocalAddress(&local) == PSOCKET_OK) {
        DataPortLog("Socket local address is %s on channel %u.\n", local.GetText().c_str(),
                    static_cast<unsigned>(local.GetPort() & 0xFF));
    } else {
        DataPortLogSystemError(socket_.SystemError(), "Failed to get socket local address!\n");
    }
    peer_ = peer;
    addressText_ = peer.GetText();
    deviceName_ = BluetoothDeviceName(addressText_);
    ClearLinkLost();
    return true;
}

void PDataPortBluetoothSocket::ClosePort() {
    socket_.Close();
}

bool PDataPortBluetoothSocket::LoseLink() {
    MarkLinkLost(kPeerClosed);
    DataPortLog("%s: %s\n", deviceName_.c_str(), kPeerClosed);
    return false;
}

bool PDataPortBluetoothSocket::Read(uint8_t* buffer, uint32_t capacity, uint32_t* received,
                                    uint32_t timeoutMs) {
    // No room receives nothing, which would otherwise read as the device closing its end.
    if (!socket_.IsOpen() || LinkLost() || capacity == 0)
        return false;
    WaitForInput(socket_, timeoutMs);
    const uint32_t status = socket_.Receive(buffer, capacity, received);
    if (status == PSOCKET_OK && *received == 0)
        return LoseLink();
    if (status == PSOCKET_ERR_CONNECTION_RESET || status == PSOCKET_ERR_CONNECTION_ABORTED)
        return LoseLink();
    return status == PSOCKET_OK;
}

bool PDataPortBluetoothSocket::Write(const uint8_t* buffer, uint32_t length) {
    if (!socket_.IsOpen() || LinkLost())
        return false;
    uint32_t sent = 0;
    const uint32_t status = socket_.Send(buffer, length, &sent);
    if (status == PSOCKET_ERR_CONNECTION_RESET || status == PSOCKET_ERR_CONNECTION_ABORTED)
        return LoseLink();
    return status == PSOCKET_OK && sent == length;
}

bool PDataPortBluetoothSocket::Flush() {
    DrainStreamInput(socket_);
    return true;
}

}  // namespace qlq
