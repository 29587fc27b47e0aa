#include <cstring>

#include "j2534_rig.h"

namespace qlq::testing {
namespace {

TEST_F(J2534Test, ConnectAndDisconnectKeepTheChannelList) {
    ASSERT_EQ(STATUS_NOERROR, rig.Open());
    rig.peer
        ->expectCommand(kCmdPassThruConnect,
                        Concat({BE32(rig.deviceId), BE32(ISO15765), BE32(0x800), BE32(500000)}))
        .respond(StatusData(0, BE32(0x42)));
    rig.peer->expectCommand(kCmdPassThruDisconnect, BE32(0x42)).respond(StatusData(0));
    uint32_t channel = 0;
    ASSERT_EQ(STATUS_NOERROR, PassThruConnect(*rig.device, rig.deviceId, ISO15765, 0x800, 500000, &channel));
    EXPECT_EQ(0x42u, channel);
    ASSERT_NE(nullptr, rig.device->FindChannel(0x42));
    EXPECT_EQ(uint32_t(ISO15765), rig.device->FindChannel(0x42)->protocolId);
    EXPECT_TRUE(
        rig.HasLine("PassThruConnect() Successfully opened J2534 protocol channel! ChannelID = 0x00000042"));

    EXPECT_EQ(STATUS_NOERROR, PassThruDisconnect(*rig.device, 0x42));
    EXPECT_EQ(nullptr, rig.device->FindChannel(0x42));
    const size_t sent = Sent();
    EXPECT_EQ(uint32_t(ERR_INVALID_CHANNEL_ID), PassThruDisconnect(*rig.device, 0x42));
    EXPECT_EQ("Channel is not a connected channel id.", Text());
    EXPECT_TRUE(rig.HasLine("PassThruDisconnect() returning ERR_INVALID_CHANNEL_ID."));
    EXPECT_EQ(sent, Sent());
    ExpectScriptDone();
}

// One raw answer to a connect request, with the status and error text it must lead to.
struct ConnectAnswer {
    Bytes data;
    uint32_t status;
    std::string text;
};

class ConnectAnswers : public J2534Test, public ::testing::WithParamInterface<ConnectAnswer> {};

TEST_P(ConnectAnswers, MapToStatusAndTextAndAddNoChannel) {
    ASSERT_EQ(STATUS_NOERROR, rig.Open());
    rig.peer->expectCommand(kCmdPassThruConnect).respond(GetParam().data);
    uint32_t channel = 0xDEAD;
    EXPECT_EQ(GetParam().status, PassThruConnect(*rig.device, rig.deviceId, CAN, 0, 500000, &channel));
    EXPECT_EQ(GetParam().text, Text());
    EXPECT_TRUE(rig.device->Channels().empty());
    EXPECT_EQ(0xDEADu, channel);
}

// A success status without a channel ID, and an answer of just three bytes, both count as invalid
// responses. Other device errors are passed on with their decimal number in the text, except
// ERR_FAILED, which leaves the text empty.
INSTANTIATE_TEST_SUITE_P(
    Refusals, ConnectAnswers,
    ::testing::Values(ConnectAnswer{StatusData(0), ERR_FAILED, "Invalid response from device."},
                      ConnectAnswer{{0, 0, 0}, ERR_FAILED, "Invalid response from device."},
                      ConnectAnswer{StatusData(ERR_INVALID_MSG), ERR_INVALID_MSG,
                                    "Device returned error 10."},
                      ConnectAnswer{StatusData(ERR_FAILED), ERR_FAILED, ""}));

TEST_F(J2534Test, ConnectChecksSendNothing) {
    uint32_t channel = 0;
    EXPECT_EQ(uint32_t(ERR_INVALID_DEVICE_ID), PassThruConnect(*rig.device, 1, CAN, 0, 500000, &channel));
    EXPECT_EQ("Device is not open.", Text());
    ASSERT_EQ(STATUS_NOERROR, rig.Open());
    const size_t sent = Sent();
    EXPECT_EQ(uint32_t(ERR_INVALID_DEVICE_ID),
              PassThruConnect(*rig.device, rig.deviceId + 1, CAN, 0, 500000, &channel));
    EXPECT_EQ("Device ID mismatch.", Text());
    EXPECT_EQ(uint32_t(ERR_NULL_PARAMETER),
              PassThruConnect(*rig.device, rig.deviceId, CAN, 0, 500000, nullptr));
    EXPECT_EQ("NULL parameter passed to API.", Text());
    EXPECT_TRUE(rig.HasLine("pChannelID is NULL!"));
    EXPECT_TRUE(rig.HasLine("PassThruConnect() returning ERR_NULL_PARAMETER."));
    EXPECT_EQ(sent, Sent());
}

TEST_F(J2534Test, RefusedDisconnectKeepsTheChannel) {
    Ready();
    rig.peer->expectCommand(kCmdPassThruDisconnect, BE32(kChannel)).respond(StatusData(ERR_CHANNEL_IN_USE));
    EXPECT_EQ(uint32_t(ERR_CHANNEL_IN_USE), PassThruDisconnect(*rig.device, kChannel));
    EXPECT_NE(nullptr, rig.device->FindChannel(kChannel));
    ExpectScriptDone();
}

TEST_F(J2534Test, ProgrammingVoltageIsCarriedAsGiven) {
    Ready();
    rig.peer
        ->expectCommand(kCmdPassThruSetProgrammingVoltage,
                        Concat({BE32(rig.deviceId), BE32(15), BE32(VOLTAGE_OFF)}))
        .respond(StatusData(0));
    rig.peer->expectCommand(kCmdPassThruSetProgrammingVoltage).respond(StatusData(ERR_PIN_INVALID));
    EXPECT_EQ(STATUS_NOERROR, PassThruSetProgrammingVoltage(*rig.device, rig.deviceId, 15, VOLTAGE_OFF));
    EXPECT_EQ(uint32_t(ERR_PIN_INVALID), PassThruSetProgrammingVoltage(*rig.device, rig.deviceId, 99, 12000));
    EXPECT_EQ("Device returned error 19.", Text());
    EXPECT_EQ(uint32_t(ERR_INVALID_DEVICE_ID),
              PassThruSetProgrammingVoltage(*rig.device, kChannel, 15, 12000));
    ExpectScriptDone();
}

// The text bytes of a version answer, the expected status and the expected firmware string.
struct VersionCase {
    Bytes firmwareBytes;  // after the status
    uint32_t status;
    std::string firmware;
};

class ReadVersion : public J2534Test, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(ReadVersion, CopiesAtMost79Characters) {
    Ready();
    rig.peer->expectCommand(kCmdPassThruReadVersion, {}).respond(StatusData(0, GetParam().firmwareBytes));
    char firmware[80], dll[80], api[80];
    std::memset(firmware, 'x', sizeof firmware);
    std::memset(dll, 'x', sizeof dll);
    std::memset(api, 'x', sizeof api);
    ASSERT_EQ(GetParam().status, PassThruReadVersion(*rig.device, rig.deviceId, firmware, dll, api));
    ExpectScriptDone();
    if (GetParam().status != STATUS_NOERROR) {
        EXPECT_EQ("Invalid response from device.", Text());
        return;
    }
    EXPECT_EQ(GetParam().firmware, std::string(firmware));
    EXPECT_EQ('\0', firmware[79]);
    EXPECT_EQ("v1.0.5507", std::string(dll));
    EXPECT_EQ("04.04", std::string(api));
}

// The text ends at the first zero, so the 'z' is dropped, or else at the end of the data. Of 100
// characters 79 are kept, leaving room for the terminator. A lone zero is a valid empty version,
// but no bytes at all is an invalid response.
INSTANTIATE_TEST_SUITE_P(Firmware, ReadVersion,
                         ::testing::Values(VersionCase{{'2', '.', '1', 0, 'z'}, STATUS_NOERROR, "2.1"},
                                           VersionCase{
                                               {'2', '.', '1'}, STATUS_NOERROR, "2.1"},  // ends with the data
                                           VersionCase{{0}, STATUS_NOERROR, ""},
                                           VersionCase{Bytes(100, 'F'), STATUS_NOERROR, std::string(79, 'F')},
                                           VersionCase{{}, ERR_FAILED, ""}));

TEST_F(J2534Test, ReadVersionNeedsAllThreeBuffers) {
    Ready();
    char a[80], b[80];
    EXPECT_EQ(uint32_t(ERR_NULL_PARAMETER), PassThruReadVersion(*rig.device, rig.deviceId, a, b, nullptr));
    EXPECT_TRUE(rig.HasLine("pFirmwareVersion or pDllVersion or pApiVersion is NULL!"));
    EXPECT_EQ(0u, Sent());
}

}  // namespace
}  // namespace qlq::testing
