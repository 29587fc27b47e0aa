// A device session over the Bluetooth port with no radio: the socket layer's Bluetooth seam puts a
// TCP stream to q4sim behind the port's "RFCOMM" socket, so the port's own open, naming, reads and
// writes carry a whole open and close of the device, and the device dying ends the link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataport/data_port_factory.h"
#include "dataport/platform/bluetooth_api.h"
#include "device/hbxj2534_class.h"
#include "qlq432/j2534.h"
#include "support/q4sim_process.h"
#include "support/stream_bluetooth.h"

namespace qlq {
namespace {

constexpr uint32_t kQuillonQ4 = 0x3001;
constexpr const char* kDevice = "bluetoothsocket://55:44:33:22:11:00";

class BluetoothSession : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.Start());
        ASSERT_EQ(sockets::Resolve(sim_.address(), sockets::Family::IPv4, &bluetooth_.peer),
                  sockets::Error::None);
        bluetooth_.peer.port = kQ4SimPort;
        sockets::BluetoothDeviceRecord q4;
        const uint8_t address[6] = {0x55, 0x44, 0x33, 0x22, 0x11, 0x00};
        std::copy(address, address + 6, q4.address);
        q4.name = "Q4 in the workshop";
        bluetooth_.devices = {q4};
        sockets::SetBluetoothSystem(&bluetooth_);
        // The application's string names the device; the instance reaches it over Bluetooth.
        environment_.createDataPort = [this](const std::string&, uint32_t flags) {
            std::unique_ptr<PDataPort> port = CreateDataPort(kDevice, flags);
            port_ = port.get();
            return port;
        };
    }
    void TearDown() override { sockets::SetBluetoothSystem(nullptr); }

    Q4SimProcess sim_;
    StreamBluetooth bluetooth_;
    DeviceEnvironment environment_;
    PDataPort* port_ = nullptr;
};

TEST_F(BluetoothSession, ADeviceOpensAndClosesOverTheBluetoothPort) {
    HBXJ2534Class device(environment_);
    uint32_t id = 0;
    ASSERT_EQ(device.PassThruOpen(sim_.TcpDataPort(), kQuillonQ4, 0, &id), uint32_t(STATUS_NOERROR));
    ASSERT_NE(port_, nullptr);
    EXPECT_EQ(port_->GetPortName(), "Q4 in the workshop");
    EXPECT_EQ(port_->GetPortType(), DATAPORT_TYPE_BLUETOOTH);
    EXPECT_EQ(device.PassThruClose(id), uint32_t(STATUS_NOERROR));
}

TEST_F(BluetoothSession, TheDeviceGoingAwayEndsTheLink) {
    HBXJ2534Class device(environment_);
    uint32_t id = 0;
    ASSERT_EQ(device.PassThruOpen(sim_.TcpDataPort(), kQuillonQ4, 0, &id), uint32_t(STATUS_NOERROR));
    sim_.Stop();
    uint8_t buffer[16];
    uint32_t received = 0;
    EXPECT_FALSE(port_->Read(buffer, sizeof buffer, &received, 2000));
    EXPECT_TRUE(port_->LinkLost());
    EXPECT_EQ(port_->LinkLostReason(), "The Bluetooth device closed the connection.");
}

}  // namespace
}  // namespace qlq
