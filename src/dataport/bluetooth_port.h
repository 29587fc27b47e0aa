#pragma once
// PDataPortBluetoothSocket: the data port over a Bluetooth RFCOMM stream
// ("bluetoothsocket://55:44:33:22:11:00", the device address least significant byte first). Reads,
// writes and flushes behave as over TCP; after connecting, the port takes the device's name from the
// devices the system knows.
#include <string>
#include <vector>

#include "dataport/data_port.h"
#include "dataport/socket.h"

namespace qlq {

class PDataPortBluetoothSocket : public PDataPort {
  public:
    explicit PDataPortBluetoothSocket(uint32_t flags);
    ~PDataPortBluetoothSocket() override;

    int32_t GetPortType() const override { return DATAPORT_TYPE_BLUETOOTH; }
    // The device's name as the system knows it, "BluetoothDevice" when it knows none; empty before a
    // successful open.
    std::string GetPortName() const override { return deviceName_; }
    // "bluetoothsocket://" and the connected device's address text.
    std::string& GetIdentifier(std::string& identifier) const override;
    bool Read(uint8_t* buffer, uint32_t capacity, uint32_t* received, uint32_t timeoutMs) override;
    bool Write(const uint8_t* buffer, uint32_t length) override;
    bool Flush() override;
    void ClosePort() override;

    // Closes any connection, then connects to the device (channel 0: its Serial Port service),
    // giving up after connectTimeoutMs. Blocks until connected, refused or timed out; every outcome
    // is logged.
    bool OpenPort(const PSocketAddress& device, uint32_t connectTimeoutMs);

  private:
    bool LoseLink();

    PSocket socket_;
    PSocketAddress peer_;
    std::string addressText_;
    std::string deviceName_;
};

// The devices the system knows, as two parallel lists: address texts ("%02X:..." least significant
// byte first) and names (empty when unknown). Returns 0, PSOCKET_ERR_STARTUP, PSOCKET_ERR_LOOKUP or
// PSOCKET_ERR_NO_DEVICE when the system knows none. Blocks while the system is asked.
uint32_t LookupBluetoothDevices(std::vector<std::string>* addresses, std::vector<std::string>* names);

// The name for the device at `addressText` (compared ignoring case): its non-empty name from the
// lookup, or "BluetoothDevice".
std::string BluetoothDeviceName(const std::string& addressText);

}  // namespace qlq
