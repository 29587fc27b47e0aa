#include "vendor_rig.h"

namespace qlq::testing {
namespace {

using FleetLogger = VendorTest;

TEST_F(FleetLogger, AddPidSendsTheFourteenWordsAndTheTextWithItsZero) {
    // Bytes of Text after its zero stay 0xEE, so sending more of the array than the text would
    // change the request and miss the script.
    OV_FLEETLOGGER_PID pid = Filled<OV_FLEETLOGGER_PID>(0xEE);
    pid.StructRevision = 1;
    // All four bytes of each word differ, so a wrong byte order can't go unnoticed; the counting
    // last byte shows words that are swapped or dropped.
    for (uint32_t i = 0; i < 13; ++i) pid.Definition[i] = 0x01020300 + i;
    pid.Text[0] = 0;
    const Bytes expected = Request(rig.deviceId, OV_IOCTL_FLEETLOGGER_ADD_PID,
                                   Concat({BE32(1), CountingWords(13, 0x01020300), {0}}));
    // 8 bytes for the device id and IOCTL id, 56 for the revision and 13 definition words, and 1
    // for the zero of the empty text.
    ASSERT_EQ(8u + 56u + 1u, expected.size());
    Expect(expected, StatusData(0));
    EXPECT_EQ(STATUS_NOERROR, DeviceIoctl(OV_IOCTL_FLEETLOGGER_ADD_PID, &pid));
    ExpectScriptDone();

    // The record is reused with a longer text: "RPM" and its zero take 4 bytes, so this request is
    // 8 + 56 + 4 = 68 bytes long.
    std::strcpy(pid.Text, "RPM");
    Expect(Request(rig.deviceId, OV_IOCTL_FLEETLOGGER_ADD_PID,
                   Concat({BE32(1), CountingWords(13, 0x01020300), Text0("RPM")})),
           StatusData(0));
    EXPECT_EQ(STATUS_NOERROR, DeviceIoctl(OV_IOCTL_FLEETLOGGER_ADD_PID, &pid));
    EXPECT_TRUE(rig.HasLine(
        "PassThruIoctl_FleetLogger_AddPid() Successfully performed IOCTL for IoctlID = 0xF0AB0025!"));
    ExpectScriptDone();
}

// The text's zero byte is looked for in the record's text field only: a text that fills the field
// is refused even when the caller's memory after the record holds a zero.
TEST_F(FleetLogger, AddPidTakesTheTextFromTheRecordsTextFieldOnly) {
    std::vector<uint8_t> memory(sizeof(OV_FLEETLOGGER_PID) + 16, 0);
    WriteLE32(memory.data(), 1);
    uint8_t* text = memory.data() + offsetof(OV_FLEETLOGGER_PID, Text);
    std::memset(text, 'x', sizeof(OV_FLEETLOGGER_PID::Text) - 1);
    Expect(Request(rig.deviceId, OV_IOCTL_FLEETLOGGER_ADD_PID,
                   Concat({BE32(1), Bytes(52, 0), Text0(std::string(255, 'x'))})),
           StatusData(0));
    EXPECT_EQ(STATUS_NOERROR, DeviceIoctl(OV_IOCTL_FLEETLOGGER_ADD_PID, memory.data()));
    ExpectScriptDone();

    std::memset(text, 'x', sizeof(OV_FLEETLOGGER_PID::Text) + 8);
    const size_t sent = Sent();
    EXPECT_EQ(uint32_t(ERR_FAILED), DeviceIoctl(OV_IOCTL_FLEETLOGGER_ADD_PID, memory.data()));
    EXPECT_EQ("Failed writing to memory buffer.", Text());
    EXPECT_EQ(sent, Sent());
}

TEST_F(FleetLogger, AddPidWithAnotherRevisionSendsNothing) {
    OV_FLEETLOGGER_PID pid{};
    // Everything else in the record is zero, including a valid empty text, which leaves the
    // revision as the only reason to refuse.
    pid.StructRevision = 2;
    EXPECT_EQ(uint32_t(ERR_FAILED), DeviceIoctl(OV_IOCTL_FLEETLOGGER_ADD_PID, &pid));
    EXPECT_EQ("Unsupported struct revision.", Text());
    EXPECT_TRUE(rig.HasLine("PassThruIoctl_FleetLogger_AddPid() Unsupported struct revision!"));
    EXPECT_EQ(0u, Sent());
}

TEST_F(FleetLogger, KeyListIsCappedAtItsArrayAndChecksItsLength) {
    OV_FLEETLOGGER_PID_KEY_LIST list = Filled<OV_FLEETLOGGER_PID_KEY_LIST>(0xAA);
    const Bytes request = Request(rig.deviceId, OV_IOCTL_FLEETLOGGER_GET_PID_KEY_LIST);
    // The device reports 1500 keys and sends them all, but the record holds 1024. The call still
    // succeeds with the first 1024, the last of them 0x100 + 1023 = 0x4FF.
    Expect(request, StatusData(0, Concat({BE32(1500), CountingWords(1500, 0x100)})));
    ASSERT_EQ(STATUS_NOERROR, DeviceIoctl(OV_IOCTL_FLEETLOGGER_GET_PID_KEY_LIST, nullptr, &list));
    EXPECT_EQ(1u, list.StructRevision);
    EXPECT_EQ(1024u, list.PidKeyCount);
    EXPECT_EQ(0x100u, list.PidKeys[0]);
    EXPECT_EQ(0x100u + 1023, list.PidKeys[1023]);
    EXPECT_TRUE(
        rig.HasLine("PassThruIoctl_FleetLogger_GetPidKeyList() PID key list is too large, capping it!"));
    EXPECT_TRUE(rig.HasLine("PassThruIoctl_FleetLogger_GetPidKeyList() PidKey 1023 = 0x000004FF"));

    Expect(request, StatusData(0, BE32(0)));
    // Refilled so that the zeros expected below, up to the last key, must have been written by the
    // handler for the empty list.
    list = Filled<OV_FLEETLOGGER_PID_KEY_LIST>(0xAA);
    ASSERT_EQ(STATUS_NOERROR, DeviceIoctl(OV_IOCTL_FLEETLOGGER_GET_PID_KEY_LIST, nullptr, &list));
    EXPECT_EQ(0u, list.PidKeyCount);
    EXPECT_EQ(0u, list.PidKeys[0]);
    EXPECT_EQ(0u, list.PidKeys[1023]);

    // A count of 3 with room for only two keys, and a count whose byte length passes 32 bits.
    for (uint32_t count : {3u, 0x40000001u}) {
        Expect(request, StatusData(0, Concat({BE32(count), CountingWords(2)})));
        EXPECT_EQ(uint32_t(ERR_FAILED), DeviceIoctl(OV_IOCTL_FLEETLOGGER_GET_PID_KEY_LIST, nullptr, &list));
        EXPECT_EQ("Invalid response from device.", Text());
    }
    ExpectScriptDone();
}

TEST_F(FleetLogger, SingleWordIoctlsCarryTheirWordsBothWays) {
    uint32_t key = 0x0000BEEF;
    uint32_t out = 0;
    // The selector travels out and the key travels back, each as one big-endian word.
    Expect(Request(rig.deviceId, OV_IOCTL_FLEETLOGGER_GET_PID_KEY, BE32(2)), StatusData(0, BE32(key)));
    uint32_t selector = 2;
    EXPECT_EQ(STATUS_NOERROR, DeviceIoctl(OV_IOCTL_FLEETLOGGER_GET_PID_KEY, &selector, &out));
    EXPECT_EQ(key, out);
    EXPECT_TRUE(rig.HasLine("PassThruIoctl_FleetLogger_GetPidKey() PidKey = 0x0000BEEF"));

    Expect(Request(rig.deviceId, OV_IOCTL_FLEETLOGGER_DELETE_SINGLE_PID, BE32(key)), StatusData(0));
    EXPECT_EQ(STATUS_NOERROR, DeviceIoctl(OV_IOCTL_FLEETLOGGER_DELETE_SINGLE_PID, &key));

    // Delete-all looks at no pointer.
    Expect(Request(rig.deviceId, OV_IOCTL_FLEETLOGGER_DELETE_ALL_PIDS), StatusData(0));
    EXPECT_EQ(STATUS_NOERROR, DeviceIoctl(OV_IOCTL_FLEETLOGGER_DELETE_ALL_PIDS, &key, &out));

    // A count answer without its word.
    Expect(Request(rig.deviceId, OV_IOCTL_FLEETLOGGER_GET_PID_COUNT), StatusData(0));
    EXPECT_EQ(uint32_t(ERR_FAILED), DeviceIoctl(OV_IOCTL_FLEETLOGGER_GET_PID_COUNT, nullptr, &out));
    EXPECT_EQ("Invalid response from device.", Text());
    ExpectScriptDone();
}

TEST_F(FleetLogger, StreamingRefusesPointersBeforeTheDeviceCheck) {
    uint32_t value = 1;
    // The id is wrong here as well, yet the pointer is what gets reported. The same id with no
    // pointers, further down, gives ERR_INVALID_DEVICE_ID, which together prove the order.
    EXPECT_EQ(uint32_t(ERR_INVALID_IOCTL_VALUE),
              Ioctl(kChannel, OV_IOCTL_FLEETLOGGER_START_DATA_STREAMING, &value));
    EXPECT_EQ("non-NULL parameter passed to API.", Text());
    EXPECT_TRUE(rig.HasLine("pInput or pOutput is non-NULL!"));
    EXPECT_TRUE(
        rig.HasLine("PassThruIoctl_FleetLogger_StartDataStreaming() returning ERR_INVALID_IOCTL_VALUE."));
    // Only the output pointer is set this time: either pointer alone is enough for a refusal.
    EXPECT_EQ(uint32_t(ERR_INVALID_IOCTL_VALUE),
              DeviceIoctl(OV_IOCTL_FLEETLOGGER_STOP_DATA_STREAMING, nullptr, &value));
    EXPECT_EQ(uint32_t(ERR_INVALID_DEVICE_ID), Ioctl(kChannel, OV_IOCTL_FLEETLOGGER_START_DATA_STREAMING));
    EXPECT_EQ(0u, Sent());

    Expect(Request(rig.deviceId, OV_IOCTL_FLEETLOGGER_START_DATA_STREAMING), StatusData(0));
    // An error status from the device reaches the caller unchanged, and the error text carries its
    // number.
    Expect(Request(rig.deviceId, OV_IOCTL_FLEETLOGGER_STOP_DATA_STREAMING), StatusData(ERR_NOT_SUPPORTED));
    EXPECT_EQ(STATUS_NOERROR, DeviceIoctl(OV_IOCTL_FLEETLOGGER_START_DATA_STREAMING));
    EXPECT_EQ(uint32_t(ERR_NOT_SUPPORTED), DeviceIoctl(OV_IOCTL_FLEETLOGGER_STOP_DATA_STREAMING));
    EXPECT_EQ("Device returned error 1.", Text());
    ExpectScriptDone();
}

}  // namespace
}  // namespace qlq::testing
