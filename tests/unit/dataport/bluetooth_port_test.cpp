// The Bluetooth port: the 30-byte Windows address record, and the port's
// whole path with a stream socket put behind the platform layer (a TCP connection standing in for
// RFCOMM and a device list of the test's own), plus the open against the real system, which here
// has no Bluetooth.
#include "dataport/bluetooth_port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "dataport/data_port_factory.h"
#include "dataport/platform/bluetooth_api.h"
#include "dataport/platform/bluetooth_record.h"
#include "foundation/platform/system_error.h"
#include "log_capture.h"
#include "loopback_peer.h"
#include "support/stream_bluetooth.h"

namespace qlq {
namespace {

TEST(BluetoothAddress, TheWindowsRecordIsThirtyBytesWithTheRfcommServiceClass) {
    sockets::Endpoint endpoint;
    ASSERT_EQ(
        PSocketAddress("55:44:33:22:11:00", 0x1203, PSocketAddress::kTypeBluetooth).ToEndpoint(&endpoint),
        PSOCKET_OK);
    const std::array<uint8_t, 30> record = sockets::EncodeBthAddressRecord(endpoint);
    const std::array<uint8_t, 30> expected = {
        32,   0,                                         // AF_BTH
        0x55, 0x44, 0x33, 0x22, 0x11, 0x00, 0,    0,     // device address, least significant first
        0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10,  // 00000003-0000-1000-
        0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB,  // 8000-00805F9B34FB
        0x03, 0,    0,    0};                            // channel: the low byte of the port
    EXPECT_EQ(record, expected);
    sockets::Endpoint decoded;
    ASSERT_TRUE(sockets::DecodeBthAddressRecord(record.data(), record.size(), &decoded));
    EXPECT_EQ(PSocketAddress(decoded).GetText(), "55:44:33:22:11:00");
    EXPECT_EQ(decoded.port, 3);
    EXPECT_FALSE(sockets::DecodeBthAddressRecord(record.data(), 29, &decoded));
    std::array<uint8_t, 30> inet = record;
    inet[0] = 2;
    EXPECT_FALSE(sockets::DecodeBthAddressRecord(inet.data(), inet.size(), &decoded));
}

sockets::BluetoothDeviceRecord Device(std::vector<uint8_t> address, const char* name) {
    sockets::BluetoothDeviceRecord device;
    std::copy(address.begin(), address.end(), device.address);
    device.name = name;
    return device;
}

class BluetoothPort : public DataPortLogTest {
  protected:
    void SetUp() override {
        DataPortLogTest::SetUp();
        ASSERT_TRUE(peer_.Start(sockets::Kind::Stream, sockets::Family::IPv4, "127.0.0.1"));
        fake_.peer = peer_.Local();
        sockets::SetBluetoothSystem(&fake_);
    }
    void TearDown() override {
        sockets::SetBluetoothSystem(nullptr);
        DataPortLogTest::TearDown();
    }

    std::unique_ptr<PDataPort> Open(const std::string& address) {
        std::unique_ptr<PDataPort> port = CreateDataPort("bluetoothsocket://" + address, 0);
        if (port)
            peer_.Accept();
        return port;
    }

    LoopbackPeer peer_;
    StreamBluetooth fake_;
};

TEST_F(BluetoothPort, ConnectsOnChannelZeroAndTakesTheNameTheSystemKnowsIgnoringCase) {
    fake_.devices = {Device({1, 2, 3, 4, 5, 6}, "Other"),
                     Device({0x55, 0x44, 0x33, 0x22, 0x11, 0x0A}, "Q4 Garage")};
    std::unique_ptr<PDataPort> port = Open("55:44:33:22:11:0a");
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->GetPortType(), DATAPORT_TYPE_BLUETOOTH);
    EXPECT_EQ(port->GetPortName(), "Q4 Garage");
    std::string identifier;
    EXPECT_EQ(port->GetIdentifier(identifier), "bluetoothsocket://55:44:33:22:11:0a");
    EXPECT_EQ(fake_.connectedTo.family, sockets::Family::Bluetooth);
    EXPECT_EQ(fake_.connectedTo.port, 0);
    EXPECT_EQ(fake_.connectedTo.address[5], 0x0A);
    EXPECT_TRUE(Logged("Opening Bluetooth socket connection 55:44:33:22:11:0a..."));
    EXPECT_TRUE(Logged("Socket successfully connected to 55:44:33:22:11:0a on channel 0!"));
}

TEST_F(BluetoothPort, MovesBytesFlushesAndEndsTheLinkWhenTheDeviceCloses) {
    std::unique_ptr<PDataPort> port = Open("55:44:33:22:11:00");
    ASSERT_NE(port, nullptr);
    const uint8_t request[] = {0x01, 0x02, 0x03};
    ASSERT_TRUE(port->Write(request, sizeof request));
    EXPECT_EQ(peer_.Receive(3), std::vector<uint8_t>(request, request + 3));
    peer_.Send({0xAA, 0xBB});
    uint8_t buffer[16];
    uint32_t received = 0;
    ASSERT_TRUE(port->Read(buffer, sizeof buffer, &received, 2000));
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + received), (std::vector<uint8_t>{0xAA, 0xBB}));
    peer_.Send({0xCC});
    EXPECT_TRUE(port->Read(buffer, 1, &received, 2000));
    peer_.Send({0xDD, 0xEE});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    port->Flush();
    EXPECT_FALSE(port->Read(buffer, sizeof buffer, &received, 0));

    peer_.CloseConnection();
    EXPECT_FALSE(port->Read(buffer, sizeof buffer, &received, 2000));
    EXPECT_TRUE(port->LinkLost());
    EXPECT_EQ(port->LinkLostReason(), "The Bluetooth device closed the connection.");
    EXPECT_FALSE(port->Write(request, sizeof request));
}

// A read into no room receives nothing, which must not pass for the device closing its end.
TEST_F(BluetoothPort, AReadIntoNoRoomFailsAndKeepsTheLink) {
    std::unique_ptr<PDataPort> port = Open("55:44:33:22:11:00");
    ASSERT_NE(port, nullptr);
    peer_.Send({0xAA});
    uint8_t buffer[4];
    uint32_t received = 0;
    EXPECT_FALSE(port->Read(buffer, 0, &received, 200));
    EXPECT_FALSE(port->LinkLost());
    ASSERT_TRUE(port->Read(buffer, sizeof buffer, &received, 2000));
    EXPECT_EQ(received, 1u);
    EXPECT_EQ(buffer[0], 0xAA);
}

TEST_F(BluetoothPort, IsNamedBluetoothDeviceWhenTheSystemHasNoNameForIt) {
    struct Case {
        const char* what;
        std::vector<sockets::BluetoothDeviceRecord> devices;
        sockets::BluetoothLookup lookup;
    };
    const Case cases[] = {
        {"not among the known devices",
         {Device({1, 2, 3, 4, 5, 6}, "Other")},
         sockets::BluetoothLookup::Done},
        {"known without a name",
         {Device({0x55, 0x44, 0x33, 0x22, 0x11, 0x00}, "")},
         sockets::BluetoothLookup::Done},
        {"no device known", {}, sockets::BluetoothLookup::Done},
        {"lookup failed",
         {Device({0x55, 0x44, 0x33, 0x22, 0x11, 0x00}, "Q4")},
         sockets::BluetoothLookup::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_.devices = c.devices;
        fake_.lookup = c.lookup;
        std::unique_ptr<PDataPort> port = Open("55:44:33:22:11:00");
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(port->GetPortName(), "BluetoothDevice");
        peer_.CloseConnection();
    }
    std::vector<std::string> addresses, names;
    fake_.devices = {};
    fake_.lookup = sockets::BluetoothLookup::Done;
    EXPECT_EQ(LookupBluetoothDevices(&addresses, &names), PSOCKET_ERR_NO_DEVICE);
}

TEST_F(BluetoothPort, FiveAddressFieldsFailToConvertWithStatus12) {
    EXPECT_EQ(CreateDataPort("bluetoothsocket://00:11:22:33:44", 0), nullptr);
    EXPECT_TRUE(Logged("Error initiating socket connection to 00:11:22:33:44. Status = 12."));
}

using SystemBluetoothPort = DataPortLogTest;

// No radio here: the open must fail with its reason and nothing else happening.
TEST_F(SystemBluetoothPort, OpenFailsCleanlyWithoutBluetooth) {
    EXPECT_EQ(CreateDataPort("bluetoothsocket://55:44:33:22:11:00", 0), nullptr);
    ASSERT_GE(lines_.size(), 2u);
    EXPECT_EQ(lines_[0], "Opening Bluetooth socket connection 55:44:33:22:11:00...");
    std::printf("without Bluetooth the system answers: %s\n", lines_.back().c_str());
#if !defined(_WIN32)
    sockets::Handle handle = sockets::kInvalidHandle;
    if (sockets::SystemBluetooth().OpenRfcomm(&handle) == sockets::Error::Unsupported)
        EXPECT_EQ(lines_[1], platform::WithSystemErrorText("Socket creation failed. Status = 6.",
                                                           sockets::LastSystemError()));
    else
        sockets::Close(handle);
#endif
}

}  // namespace
}  // namespace qlq
