// PassThruClose and PassThruGetLastError of the device instance.
#include <gtest/gtest.h>

#include <cstring>

#include "device/device_call.h"
#include "qlq432/j2534.h"
#include "support/fake_device.h"

namespace qlq::testing {
namespace {

// Starts each test with an open fake device and no trace of the opening. The rig holds the device,
// its port and the scripted peer; the tests queue the expected packets on the peer before making
// the call.
class CloseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(uint32_t(STATUS_NOERROR), rig.Open());
        // Opening already sent packets and logged lines. Both are cleared so that checks such as
        // an empty write list refer to the test's own calls.
        rig.port->writes.clear();
        rig.lines.clear();
    }
    // Reads up to the first NUL, so the buffer must be terminated when this is called.
    std::string Description() const { return std::string(description); }

    FakeDeviceRig rig;
    // 80 bytes is the size J2534 gives the error description, terminator included.
    char description[80] = {};
};

TEST_F(CloseTest, CloseSendsTheDeviceIdAndResets) {
    // This command and the channel below give the instance state to lose, so the checks after the
    // close can show that it was reset.
    rig.device->RegisterOutOfBandCommand(kCmdFleetLoggerPidValue);
    rig.device->Channels().push_back({7, 5, 0});
    // The 5 is the packet's sequence number, following those used while opening. The device id
    // travels big-endian, so 0x123 is sent as 00 00 01 23.
    rig.peer->expect(HostPacket(kCmdPassThruClose, 5, BE32(0x123))).respond(StatusData(0));
    EXPECT_EQ(uint32_t(STATUS_NOERROR), rig.device->PassThruClose(0x123));
    EXPECT_EQ(std::vector<std::string>{}, rig.peer->Mismatches());
    EXPECT_TRUE(rig.HasLine("PassThruClose() Successfully closed J2534 device! DeviceID = 0x00000123"));
    EXPECT_FALSE(rig.device->IsOpen());
    // The port object is gone by now, yet rig.port can still be read; it holds the record the fake
    // port leaves behind.
    EXPECT_TRUE(rig.port->destroyed);
    EXPECT_TRUE(rig.device->Channels().empty());
    EXPECT_EQ(0u, rig.device->GetOutOfBandCommandCount());
    // Numbering starts over after a close, so a reopened device begins at 1 again.
    EXPECT_EQ(1, rig.device->GetNextSequenceNumber());
    EXPECT_EQ(1u, rig.device->GetProtocolRevision());
}

TEST_F(CloseTest, FailingCloseStillClosesTheHostSide) {
    struct Case {
        const char* name;
        uint32_t id;
        std::function<void(Conversation&)> script;
        uint32_t status;
        const char* line;
    };
    // The call reports the failure, yet the host side is closed in all four cases. Two bytes
    // cannot hold the four-byte status, and 0x1A is the 26 in the logged line. For the id mismatch
    // nothing is scripted: 0x124 is refused before a packet goes out. Silence gives ERR_FAILED
    // here, unlike other calls, which return ERR_DEVICE_NOT_CONNECTED.
    const Case cases[] = {
        {"no answer", 0x123, [](Conversation& p) { p.expectUnanswered(kCmdPassThruClose); }, ERR_FAILED,
         "PassThruClose() No response!"},
        {"short answer", 0x123,
         [](Conversation& p) {
             p.expectCommand(kCmdPassThruClose).respond({0, 0});
         },
         ERR_FAILED, "PassThruClose() Invalid response!"},
        {"device status", 0x123,
         [](Conversation& p) { p.expectCommand(kCmdPassThruClose).respond(StatusData(0x1A)); },
         ERR_INVALID_DEVICE_ID, "PassThruClose() returning status 26 [ERR_INVALID_DEVICE_ID]."},
        {"id mismatch", 0x124, [](Conversation&) {}, ERR_INVALID_DEVICE_ID, "Device ID mismatch!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.device->Reset();
        // A new conversation per case keeps expectations and mismatches of the previous one out of
        // this one.
        rig.peer = std::make_unique<Conversation>(*rig.port);
        ASSERT_EQ(uint32_t(STATUS_NOERROR), rig.Open());
        // Scripted after Open(), whose own packets pass over the same port first.
        c.script(*rig.peer);
        EXPECT_EQ(c.status, rig.device->PassThruClose(c.id));
        // Lines pile up across the cases, which works because the four expected lines differ.
        EXPECT_TRUE(rig.HasLine(c.line));
        EXPECT_FALSE(rig.device->IsOpen());
        EXPECT_FALSE(rig.device->HasDataPort());
        EXPECT_EQ("", rig.device->GetLastErrorText());
        EXPECT_EQ(std::vector<std::string>{}, rig.peer->Mismatches());
    }
    // The instance can be opened again afterwards.
    rig.peer = std::make_unique<Conversation>(*rig.port);
    // Even after the last failure nothing is left behind that would block a new open.
    EXPECT_EQ(uint32_t(STATUS_NOERROR), rig.Open());
}

TEST_F(CloseTest, CloseOfAClosedInstance) {
    rig.device->Reset();
    // PassThruClose has its own answer for a closed instance; the shared CheckOpen() reports
    // ERR_INVALID_DEVICE_ID instead.
    EXPECT_EQ(uint32_t(ERR_DEVICE_NOT_CONNECTED), rig.device->PassThruClose(0x123));
    EXPECT_TRUE(rig.HasLine("PassThruClose() returning ERR_DEVICE_NOT_CONNECTED."));
}

TEST_F(CloseTest, GetLastErrorAsksTheDeviceAfterItsErrFailed) {
    // With ERR_FAILED the explanation lies in the device, so the host stores no text of its own.
    // That is what makes PassThruGetLastError ask.
    rig.peer->expectCommand(kCmdPassThruReadVersion).respond(StatusData(ERR_FAILED));
    DeviceCall call(*rig.device, "PassThruReadVersion");
    EXPECT_EQ(nullptr, call.Exchange(kCmdPassThruReadVersion, {}));
    EXPECT_EQ(uint32_t(ERR_FAILED), call.Status());
    EXPECT_EQ("", rig.device->GetLastErrorText());

    // The NUL after "Bus off" ends the text, and the bytes behind it must not reach the caller or
    // the log.
    const Bytes text = {'B', 'u', 's', ' ', 'o', 'f', 'f', 0, 'j', 'u', 'n', 'k'};
    // ReadVersion used sequence number 5, so the two queries carry 6 and 7.
    rig.peer->expect(HostPacket(kCmdPassThruGetLastError, 6)).respond(StatusData(0, text));
    rig.peer->expect(HostPacket(kCmdPassThruGetLastError, 7)).respond(StatusData(0, text));
    EXPECT_EQ(uint32_t(STATUS_NOERROR), rig.device->PassThruGetLastError(description));
    EXPECT_EQ("Bus off", Description());
    // Not kept: the second call asks again.
    EXPECT_EQ(uint32_t(STATUS_NOERROR), rig.device->PassThruGetLastError(description));
    EXPECT_EQ("Bus off", Description());
    // Confirms that both queries were really sent, so the second answer did not come from a stored
    // copy.
    EXPECT_TRUE(rig.peer->Finished());
    EXPECT_EQ(std::vector<std::string>{}, rig.peer->Mismatches());
    EXPECT_TRUE(rig.HasLine(
        "PassThruGetLastError() Successfully read last error from device! ErrorDescription = Bus off"));
}

TEST_F(CloseTest, GetLastErrorReturnsItsOwnTextWithoutTheDevice) {
    rig.device->SetLastErrorText("Device ID mismatch.");
    // Filled with 'x' to show that the call overwrites the whole buffer: the text takes 19 bytes
    // and the other 61 must become zero.
    std::memset(description, 'x', sizeof description);
    EXPECT_EQ(uint32_t(STATUS_NOERROR), rig.device->PassThruGetLastError(description));
    EXPECT_EQ("Device ID mismatch.", Description());
    EXPECT_EQ(std::string(80 - 19, '\0'), std::string(description + 19, 80 - 19));
    // A text stored by the host is answered locally, with no packet to the device.
    EXPECT_TRUE(rig.port->writes.empty());
    EXPECT_TRUE(rig.HasLine("We already have an error description: Device ID mismatch."));
}

TEST_F(CloseTest, GetLastErrorWithoutABufferKeepsTheStoredText) {
    rig.device->SetLastErrorText("Device ID mismatch.");
    EXPECT_EQ(uint32_t(ERR_NULL_PARAMETER), rig.device->PassThruGetLastError(nullptr));
    EXPECT_TRUE(rig.HasLine("pErrorDescription is NULL!"));
    EXPECT_EQ("Device ID mismatch.", rig.device->GetLastErrorText());
    EXPECT_EQ(uint32_t(STATUS_NOERROR), rig.device->PassThruGetLastError(description));
    EXPECT_EQ("Device ID mismatch.", Description());
}

TEST_F(CloseTest, LongDeviceDescriptionIsCutTo79Bytes) {
    // 120 bytes do not fit: 79 are kept and index 79 holds the terminator.
    const Bytes text(120, 'd');
    rig.peer->expectCommand(kCmdPassThruGetLastError).respond(StatusData(0, text));
    std::memset(description, 'x', sizeof description);
    EXPECT_EQ(uint32_t(STATUS_NOERROR), rig.device->PassThruGetLastError(description));
    // Compared with an explicit length, so the check does not depend on the terminator tested
    // next.
    EXPECT_EQ(std::string(79, 'd'), std::string(description, 79));
    EXPECT_EQ('\0', description[79]);
}

TEST_F(CloseTest, GetLastErrorFailures) {
    struct Case {
        const char* name;
        std::function<void(Conversation&)> script;
        uint32_t status;
        const char* text;
        const char* line;
    };
    // Success without any text counts as an invalid response, as do three bytes, which are too few
    // for the status. In both cases the host stores its own text; a plain device status such as 9
    // is passed on as it is.
    const Case cases[] = {
        {"no answer", [](Conversation& p) { p.expectUnanswered(kCmdPassThruGetLastError); },
         ERR_DEVICE_NOT_CONNECTED, "", "PassThruGetLastError() returning ERR_DEVICE_NOT_CONNECTED."},
        {"device status",
         [](Conversation& p) { p.expectCommand(kCmdPassThruGetLastError).respond(StatusData(9)); },
         ERR_TIMEOUT, "", "PassThruGetLastError() returning status 9 [ERR_TIMEOUT]."},
        {"status only",
         [](Conversation& p) { p.expectCommand(kCmdPassThruGetLastError).respond(StatusData(0)); },
         ERR_FAILED, "Invalid response from device.", "PassThruGetLastError() Invalid response!"},
        {"too short",
         [](Conversation& p) {
             p.expectCommand(kCmdPassThruGetLastError).respond({0, 0, 0});
         },
         ERR_FAILED, "Invalid response from device.", "PassThruGetLastError() returning ERR_FAILED."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed for each case: a text stored by an earlier one would be returned without asking
        // the device, and the script would go unused.
        rig.device->ClearLastErrorText();
        c.script(*rig.peer);
        EXPECT_EQ(c.status, rig.device->PassThruGetLastError(description));
        EXPECT_EQ(c.text, rig.device->GetLastErrorText());
        EXPECT_TRUE(rig.HasLine(c.line));
        EXPECT_EQ("", Description());
    }
    EXPECT_EQ(std::vector<std::string>{}, rig.peer->Mismatches());
    // A null buffer is refused up front, with its own status and log line.
    EXPECT_EQ(uint32_t(ERR_NULL_PARAMETER), rig.device->PassThruGetLastError(nullptr));
    EXPECT_TRUE(rig.HasLine("pErrorDescription is NULL!"));
}

}  // namespace
}  // namespace qlq::testing
