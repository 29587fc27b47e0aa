// The shared shape of a device call, and the instance's own plumbing.
#include "device/device_call.h"

#include <gtest/gtest.h>

#include "qlq432/j2534.h"
#include "support/fake_device.h"
#include "support/sink_switching.h"

namespace qlq::testing {
namespace {

// Each test starts just after a successful PassThruOpen on a scripted device, with nothing
// recorded yet.
class DeviceCallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(uint32_t(STATUS_NOERROR), rig.Open());
        // The open itself traces lines and writes packets. They are dropped here because the tests
        // search the lines by text and count the writes, such as exactly three for one unanswered
        // command.
        rig.lines.clear();
        rig.port->writes.clear();
    }
    FakeDeviceRig rig;
};

TEST_F(DeviceCallTest, DeviceStatusesAndShortResponses) {
    struct Case {
        Bytes response;
        uint32_t status;
        const char* text;
        const char* line;
    };
    // The device's own status is passed on with its number in the text, so 0x99 gives "error 153"
    // although it has no name; status 7 leaves the text empty. Three bytes cannot hold the
    // four-byte status, and a status of 0 with nothing behind it falls short of the eight bytes
    // asked for below, so both end as ERR_FAILED.
    const Case cases[] = {
        {StatusData(0x0A), ERR_INVALID_MSG, "Device returned error 10.",
         "PassThruConnect() returning status 10 [ERR_INVALID_MSG]."},
        {StatusData(ERR_FAILED), ERR_FAILED, "", "PassThruConnect() failed with status 7."},
        {StatusData(0x99), 0x99, "Device returned error 153.",
         "PassThruConnect() returning status 153 [UNKNOWN]."},
        {{0, 0, 0}, ERR_FAILED, "Invalid response from device.", "PassThruConnect() Invalid response!"},
        {StatusData(0), ERR_FAILED, "Invalid response from device.",
         "PassThruConnect() returning ERR_FAILED."},
    };
    for (const Case& c : cases) {
        // The rows share one device. Without this, the status 7 row could not tell an empty text
        // from the "Device returned error 10." of the row before it.
        rig.device->ClearLastErrorText();
        rig.peer->expectCommand(kCmdPassThruConnect).respond(c.response);
        DeviceCall call(*rig.device, "PassThruConnect");
        // The 8 is the shortest response taken as a success: four bytes of status and four of
        // value.
        EXPECT_EQ(nullptr, call.Exchange(kCmdPassThruConnect, BE32(1), 8)) << c.line;
        EXPECT_EQ(c.status, call.Status()) << c.line;
        EXPECT_EQ(c.text, rig.device->GetLastErrorText()) << c.line;
        EXPECT_TRUE(rig.HasLine(c.line)) << c.line;
    }
    EXPECT_TRUE(rig.HasLine("PassThruConnect() Sending PASS_THRU_CONNECT command..."));
    EXPECT_EQ(std::vector<std::string>{}, rig.peer->Mismatches());
}

TEST_F(DeviceCallTest, SuccessfulExchangeReturnsTheResponse) {
    rig.peer->expectCommand(kCmdPassThruConnect, BE32(1)).respond(StatusData(0, BE32(0x77)));
    DeviceCall call(*rig.device, "PassThruConnect");
    const CommandPacketView* response = call.Exchange(kCmdPassThruConnect, BE32(1), 8);
    ASSERT_NE(nullptr, response);
    // The response keeps its status in front, 00 00 00 00 00 00 00 77, so the value starts at
    // offset 4.
    EXPECT_EQ(0x77u, ReadBE32(response->Data.data() + 4));
    EXPECT_EQ("", rig.device->GetLastErrorText());
}

TEST_F(DeviceCallTest, ChecksEndTheCallBeforeAnythingIsSent) {
    // The channel is entered straight into the instance's list. A real connect would put a write
    // on the port, and the test ends by expecting none.
    rig.device->Channels().push_back({0x42, 5, 0});
    DeviceCall call(*rig.device, "PassThruDisconnect");
    EXPECT_TRUE(call.CheckOpen());
    EXPECT_TRUE(call.CheckDeviceId(0x123));
    EXPECT_TRUE(call.CheckChannelId(0x42));
    int value = 0;
    EXPECT_TRUE(call.CheckPointer(&value, "pChannelID"));
    EXPECT_EQ("", rig.device->GetLastErrorText());

    // From here the checks fail one after another on the same call, and each failure's status and
    // text replace those of the one before.
    EXPECT_FALSE(call.CheckChannelId(0x43));
    EXPECT_EQ(uint32_t(ERR_INVALID_CHANNEL_ID), call.Status());
    EXPECT_EQ("Channel is not a connected channel id.", rig.device->GetLastErrorText());
    EXPECT_TRUE(rig.HasLine("Channel is not a connected channel id!"));
    EXPECT_TRUE(rig.HasLine("PassThruDisconnect() returning ERR_INVALID_CHANNEL_ID."));

    EXPECT_FALSE(call.CheckDeviceId(0x124));
    EXPECT_EQ(uint32_t(ERR_INVALID_DEVICE_ID), call.Status());
    EXPECT_EQ("Device ID mismatch.", rig.device->GetLastErrorText());

    // The name given with the pointer appears in the trace line, while the last error text stays
    // the general one.
    EXPECT_FALSE(call.CheckPointer(nullptr, "pMsg"));
    EXPECT_EQ(uint32_t(ERR_NULL_PARAMETER), call.Status());
    EXPECT_EQ("NULL parameter passed to API.", rig.device->GetLastErrorText());
    EXPECT_TRUE(rig.HasLine("pMsg is NULL!"));

    // Reset comes last because it closes the instance, and the checks above are meant to run on an
    // open one.
    rig.device->Reset();
    EXPECT_FALSE(call.CheckOpen());
    EXPECT_EQ("Device is not open.", rig.device->GetLastErrorText());
    EXPECT_TRUE(rig.HasLine("PassThruDisconnect() returning ERR_INVALID_DEVICE_ID."));
    EXPECT_TRUE(rig.port->writes.empty());
}

TEST_F(DeviceCallTest, NoResponseAfterThreeAttempts) {
    rig.peer->expectUnanswered(kCmdPassThruConnect);
    DeviceCall call(*rig.device, "PassThruConnect");
    EXPECT_EQ(nullptr, call.Exchange(kCmdPassThruConnect, {}));
    EXPECT_EQ(uint32_t(ERR_DEVICE_NOT_CONNECTED), call.Status());
    EXPECT_EQ("No response from device.", rig.device->GetLastErrorText());
    EXPECT_TRUE(rig.HasLine("PassThruConnect() No response!"));
    // One Exchange sends its command three times before giving up, so a single expectation
    // accounts for three writes.
    EXPECT_EQ(3u, rig.port->writes.size());
}

TEST(DeviceInstance, TraceCallbackFlags) {
    HBXJ2534Class device;
    std::vector<std::string> lines;
    // Flags of 1 are widened to the full set, and 0x20 is kept as given. A null callback clears
    // the flags and the user pointer too, whatever was passed with it.
    device.SetTraceCallback(&FakeDeviceRig::Collect, &lines, 1);
    EXPECT_EQ(kTraceFlagsAll, device.GetTrace().flags);
    device.SetTraceCallback(&FakeDeviceRig::Collect, &lines, 0x20);
    EXPECT_EQ(0x20u, device.GetTrace().flags);
    device.SetTraceCallback(nullptr, &lines, 0x20);
    EXPECT_EQ(0u, device.GetTrace().flags);
    EXPECT_EQ(nullptr, device.GetTrace().user);
    device.Log("not written %d", 1);
    EXPECT_TRUE(lines.empty());
}

// The front end switches every instance's sink when tracing starts or stops, from the thread that
// opens or closes another device, while this one is inside a call and logging.
TEST(DeviceInstance, ASinkSwitchedByAnotherThreadIsReadWhole) {
    HBXJ2534Class device;
    SinkLines sink;
    // The callback and its user pointer change together, so a line logged during a switch has to
    // meet both of one setting and not a mix of two.
    const long torn = TornLinesWhileSwitching(
        [&](bool on) {
            device.SetTraceCallback(on ? &SinkLines::Count : nullptr, on ? &sink : nullptr, 0x20);
        },
        [&] { device.Log("line %d", 1); });
    EXPECT_EQ(torn, 0);
    // Without this, zero torn lines could simply mean that no line ever reached the sink.
    EXPECT_GT(sink.lines.load(), 0);
}

TEST(DeviceInstance, DestroyingAnOpenInstanceClosesThePortSilently) {
    FakeDeviceRig rig;
    ASSERT_EQ(uint32_t(STATUS_NOERROR), rig.Open());
    // Counted after the open, so that a packet sent while the instance is destroyed, such as a
    // close command, would show as a difference.
    const size_t written = rig.port->writes.size();
    rig.device.reset();
    EXPECT_TRUE(rig.port->destroyed);
    EXPECT_EQ(written, rig.port->writes.size());
}

TEST(DeviceInstance, DumpPassThruMsg) {
    HBXJ2534Class device;
    std::vector<std::string> lines;
    device.SetTraceCallback(&FakeDeviceRig::Collect, &lines, 0);
    device.DumpPassThruMsg(nullptr);
    EXPECT_EQ((std::vector<std::string>{"Dumping PASSTHRU_MSG:", "PASSTHRU_MSG is NULL!"}), lines);

    lines.clear();
    // make_unique zeroes the record, which is where the zeros expected for the fields and data
    // bytes not set here come from.
    auto msg = std::make_unique<PassThruMsg>();
    msg->ProtocolID = 5;
    msg->RxStatus = 0x100;
    msg->DataSize = 3;
    msg->Data[0] = 0xAB;
    device.DumpPassThruMsg(msg.get());
    const std::vector<std::string> expected = {"Dumping PASSTHRU_MSG:",        "\tProtocolID: 5",
                                               "\tRxStatus: 0x00000100",       "\tTxFlags: 0x00000000",
                                               "\tTimestamp: 0x00000000",      "\tDataSize: 0x00000003",
                                               "\tExtraDataIndex: 0x00000000", "\tData: AB 00 00 "};
    EXPECT_EQ(expected, lines);

    // A DataSize beyond the record shows only the record's own bytes.
    lines.clear();
    // Each byte shown takes three characters, two digits and a space, so the length of the line
    // tells how many were written; 5000 bytes would give 15000 characters after the label.
    msg->DataSize = 5000;
    device.DumpPassThruMsg(msg.get());
    EXPECT_EQ(std::string("\tData: ").size() + 3 * kPassThruMsgDataSize, lines.back().size());
}

}  // namespace
}  // namespace qlq::testing
