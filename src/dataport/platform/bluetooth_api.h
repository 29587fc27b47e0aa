#pragma once
// The system's Bluetooth services under the socket layer: RFCOMM stream sockets and the list of
// devices the system knows. The socket layer hands Bluetooth socket creation and connects here (the
// rest of a connected socket's life is the same as for any stream socket); the Bluetooth port asks
// for the device list. A test installs a system of its own with SetBluetoothSystem, for example one
// that puts a TCP stream behind an "RFCOMM" socket, so the port's whole path runs without a radio.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dataport/platform/socket_api.h"

namespace qlq {
namespace sockets {

// One device the system knows: its 48-bit address (address[0] least significant) and its name
// (empty when the system has none).
struct BluetoothDeviceRecord {
    uint8_t address[6] = {};
    std::string name;
};

enum class BluetoothLookup {
    Done,           // the list is complete (it may be empty)
    StartupFailed,  // the socket library did not start
    Failed,         // the system could not be asked (no Bluetooth, no service, no library)
};

class BluetoothSystem {
  public:
    virtual ~BluetoothSystem() = default;
    // Creates an RFCOMM stream socket. Error::Unsupported when the system has no Bluetooth.
    virtual Error OpenRfcomm(Handle* handle) = 0;
    // Starts connecting `handle` to the device and channel of `target` (family Bluetooth). Channel 0
    // means the device's Serial Port service, which the system finds itself; that search may block
    // for a few seconds. On a non-blocking socket a connection under way is Error::WouldBlock.
    virtual Error ConnectRfcomm(Handle handle, const Endpoint& target) = 0;
    // Fills `devices` with what the system knows; blocks while the system is asked.
    virtual BluetoothLookup LookupDevices(std::vector<BluetoothDeviceRecord>* devices) = 0;
};

// Reads the system's Bluetooth socket address record (from getsockname / getpeername) into an
// endpoint of family Bluetooth; false for a record of another family or too short.
bool DecodeBluetoothAddress(const void* record, size_t length, Endpoint* endpoint);

// The operating system's services.
BluetoothSystem& SystemBluetooth();
// The services in use: the system's, or the one a test installed.
BluetoothSystem& ActiveBluetooth();
// Installs `system` for every later call (null restores the operating system's). Not for use while
// Bluetooth ports are in use on other threads.
void SetBluetoothSystem(BluetoothSystem* system);

}  // namespace sockets
}  // namespace qlq
