#include "j2534/ioctl_records.h"
#include "j2534_rig.h"

namespace qlq::testing {
namespace {

// The wire layout the peer is told to expect: the device or channel id, then the ioctl id, both
// four bytes big-endian, then whatever payload the ioctl has. Without a payload the request is
// exactly eight bytes.
Bytes Ioctl(uint32_t id, uint32_t ioctlId, const Bytes& payload = {}) {
    return Concat({BE32(id), BE32(ioctlId), payload});
}

class IoctlDispatch : public J2534Test {
  protected:
    void SetUp() override { Ready(); }
    uint32_t Call(uint32_t id, uint32_t ioctlId, void* input = nullptr, void* output = nullptr) {
        return DispatchIoctl(*rig.device, {StandardIoctlTable()}, id, ioctlId, input, output);
    }
};

TEST_F(IoctlDispatch, EachHandlerChecksItsOwnScope) {
    uint32_t millivolts = 0;
    // A valid output pointer is passed so that the id is the only thing wrong: battery voltage
    // belongs to the device, and a channel id is refused.
    EXPECT_EQ(uint32_t(ERR_INVALID_DEVICE_ID), Call(kChannel, READ_VBATT, nullptr, &millivolts));
    EXPECT_EQ("Device ID mismatch.", Text());
    SConfig config[1] = {{DATA_RATE, 0}};
    SConfigList list{1, config};
    // The reverse case: configuration and buffer ioctls belong to a channel, so the device id is
    // refused even though the list itself is well formed.
    EXPECT_EQ(uint32_t(ERR_INVALID_CHANNEL_ID), Call(rig.deviceId, GET_CONFIG, &list));
    EXPECT_EQ("Channel is not a connected channel id.", Text());
    EXPECT_EQ(uint32_t(ERR_INVALID_CHANNEL_ID), Call(rig.deviceId, CLEAR_RX_BUFFER));
    EXPECT_EQ(0u, Sent());
}

TEST_F(IoctlDispatch, VoltagesAreReadInMillivolts) {
    rig.peer->expectCommand(kCmdPassThruIoctl, Ioctl(rig.deviceId, READ_VBATT))
        .respond(StatusData(0, BE32(980)));
    // Status 0 but no voltage after it. The second read below must therefore fail with ERR_FAILED
    // although the device reported success.
    rig.peer->expectCommand(kCmdPassThruIoctl, Ioctl(rig.deviceId, READ_PROG_VOLTAGE)).respond(StatusData(0));
    uint32_t millivolts = 0;
    EXPECT_EQ(STATUS_NOERROR, Call(rig.deviceId, READ_VBATT, nullptr, &millivolts));
    EXPECT_EQ(980u, millivolts);
    // The trace rounds to one decimal: 980 mV is 0.98 V and appears as 1.0 V, while the caller
    // still gets the exact 980.
    EXPECT_TRUE(
        rig.HasLine("PassThruIoctl_ReadVBatt() Successfully read vehicle battery voltage! Voltage = 1.0 V"));
    EXPECT_EQ(uint32_t(ERR_FAILED), Call(rig.deviceId, READ_PROG_VOLTAGE, nullptr, &millivolts));
    // The script holds only two steps and both are used up by now, so this null output has to be
    // caught before a request goes out.
    EXPECT_EQ(uint32_t(ERR_NULL_PARAMETER), Call(rig.deviceId, READ_VBATT));
    EXPECT_TRUE(rig.HasLine("pOutput is NULL!"));
    ExpectScriptDone();
}

TEST_F(IoctlDispatch, GetConfigStopsAtTheFirstRefusedParameter) {
    const Bytes one = BE32(1);
    // One parameter travels per request: a count of 1 and the parameter id. The reply repeats the
    // count and adds the parameter and its value.
    rig.peer->expectCommand(kCmdPassThruIoctl, Ioctl(kChannel, GET_CONFIG, Concat({one, BE32(DATA_RATE)})))
        .respond(StatusData(0, Concat({one, BE32(DATA_RATE + 0x100), BE32(500000)})));
    rig.peer->expectCommand(kCmdPassThruIoctl, Ioctl(kChannel, GET_CONFIG, Concat({one, BE32(LOOPBACK)})))
        .respond(StatusData(ERR_NOT_SUPPORTED));
    // P1_MAX has no scripted step. The refusal of LOOPBACK must end the loop, otherwise a third
    // request would go out that the script does not know.
    SConfig config[3] = {{DATA_RATE, 0}, {LOOPBACK, 0}, {P1_MAX, 0}};
    SConfigList list{3, config};
    EXPECT_EQ(uint32_t(ERR_NOT_SUPPORTED), Call(kChannel, GET_CONFIG, &list));
    // The reply's parameter id is deliberately 0x100 off the requested one, so this shows that the
    // record is overwritten from the reply and not just left as the caller filled it.
    EXPECT_EQ(uint32_t(DATA_RATE + 0x100), config[0].Parameter);  // the device's echo
    EXPECT_EQ(500000u, config[0].Value);
    // The refused entry keeps its initial value, while the entry read before it keeps its result:
    // a failed call can leave the list partly filled.
    EXPECT_EQ(0u, config[1].Value);
    ExpectScriptDone();
}

TEST_F(IoctlDispatch, ConfigListsAreCheckedBeforeUse) {
    // The reply has the twelve bytes of a proper one-parameter answer, but its count says 2 where
    // 1 was asked for, so the count alone makes it invalid.
    rig.peer->expectCommand(kCmdPassThruIoctl).respond(StatusData(0, Concat({BE32(2), BE32(1), BE32(2)})));
    SConfig config[1] = {{DATA_RATE, 0}};
    SConfigList list{1, config};
    EXPECT_EQ(uint32_t(ERR_FAILED), Call(kChannel, GET_CONFIG, &list));
    EXPECT_EQ("Invalid response from device.", Text());
    EXPECT_TRUE(rig.HasLine("PassThruIoctl_GetConfig() Invalid parameter count!"));

    // A count of 0 makes the null array acceptable: there is nothing to read, the call succeeds
    // and no request is sent.
    SConfigList none{0, nullptr};
    EXPECT_EQ(STATUS_NOERROR, Call(kChannel, GET_CONFIG, &none));
    EXPECT_TRUE(rig.HasLine("PassThruIoctl_GetConfig() Successfully retrieved 0 configuration parameters!"));
    for (uint32_t id : {uint32_t(GET_CONFIG), uint32_t(SET_CONFIG)}) {
        SConfigList dangling{2, nullptr};  // parameters promised, no array
        EXPECT_EQ(uint32_t(ERR_NULL_PARAMETER), Call(kChannel, id, &dangling));
        EXPECT_EQ("NULL parameter passed to API.", Text());
        EXPECT_EQ(uint32_t(ERR_NULL_PARAMETER), Call(kChannel, id, nullptr));
    }
    // The single write is the first GET_CONFIG. The empty list, the lists without an array and the
    // null lists added none.
    EXPECT_EQ(1u, Sent());
    ExpectScriptDone();
}

TEST_F(IoctlDispatch, SetConfigSendsOneRequestPerParameter) {
    const Bytes one = BE32(1);
    // A set request carries the count 1, the parameter and the new value, and the device confirms
    // it with the count alone.
    rig.peer
        ->expectCommand(kCmdPassThruIoctl,
                        Ioctl(kChannel, SET_CONFIG, Concat({one, BE32(LOOPBACK), BE32(1)})))
        .respond(StatusData(0, one));
    rig.peer
        ->expectCommand(kCmdPassThruIoctl,
                        Ioctl(kChannel, SET_CONFIG, Concat({one, BE32(DATA_RATE), BE32(250000)})))
        .respond(StatusData(0, one));
    // The requests go out in list order, so swapping these two entries would break the match with
    // the script above.
    SConfig config[2] = {{LOOPBACK, 1}, {DATA_RATE, 250000}};
    SConfigList list{2, config};
    EXPECT_EQ(STATUS_NOERROR, Call(kChannel, SET_CONFIG, &list));
    EXPECT_TRUE(rig.HasLine("PassThruIoctl_SetConfig() Successfully set 2 configuration parameters!"));
    ExpectScriptDone();
}

// One refused FIVE_BAUD_INIT call. input and output say whether the SByteArray pointers are passed
// at all, inBytes and outBytes whether the arrays they describe have a data pointer, and the
// counts are what the arrays claim to hold, whatever is really behind them.
struct FiveBaudCase {
    const char* name;
    bool input, output;
    uint32_t inCount;
    bool inBytes;
    uint32_t outCount;
    bool outBytes;
    uint32_t status;
    std::string text;
};

class FiveBaudChecks : public IoctlDispatch, public ::testing::WithParamInterface<FiveBaudCase> {};

TEST_P(FiveBaudChecks, RefuseBeforeSending) {
    const FiveBaudCase& c = GetParam();
    uint8_t address = 0x33, keys[2] = {};
    SByteArray in{c.inCount, c.inBytes ? &address : nullptr};
    // keys has two bytes while the ThreeKeyWords case announces three. That is harmless only
    // because the call is refused before any key word is stored.
    SByteArray out{c.outCount, c.outBytes ? keys : nullptr};
    EXPECT_EQ(c.status, Call(kChannel, FIVE_BAUD_INIT, c.input ? &in : nullptr, c.output ? &out : nullptr));
    EXPECT_EQ(c.text, Text());
    EXPECT_EQ(0u, Sent());
}

// TwoAddresses has both a wrong count and a null data pointer and expects the count error, which
// fixes the order: the count is judged before the pointer. The remaining cases have a single fault
// each, so their status points to one check.
INSTANTIATE_TEST_SUITE_P(
    Order, FiveBaudChecks,
    ::testing::Values(FiveBaudCase{"NoInput", false, true, 1, true, 2, true, ERR_NULL_PARAMETER,
                                   "NULL parameter passed to API."},
                      FiveBaudCase{"NoOutput", true, false, 1, true, 2, true, ERR_NULL_PARAMETER,
                                   "NULL parameter passed to API."},
                      FiveBaudCase{"TwoAddresses", true, true, 2, false, 2, true, ERR_INVALID_IOCTL_VALUE,
                                   "Invalid IOCTL input value."},
                      FiveBaudCase{"NoAddressBytes", true, true, 1, false, 2, true, ERR_NULL_PARAMETER,
                                   "NULL parameter passed to API."},
                      FiveBaudCase{"ThreeKeyWords", true, true, 1, true, 3, true, ERR_INVALID_IOCTL_VALUE,
                                   "Invalid IOCTL output value."},
                      FiveBaudCase{"NoKeyWordBytes", true, true, 1, true, 1, false, ERR_NULL_PARAMETER,
                                   "NULL parameter passed to API."}),
    [](const ::testing::TestParamInfo<FiveBaudCase>& info) { return std::string(info.param.name); });

TEST_F(IoctlDispatch, FiveBaudInitFillsOnlyTheKeyWordsAskedFor) {
    // Both calls below send the same bytes, since the number of key words wanted is not part of
    // the request. The device answers with two each time.
    for (int i = 0; i < 2; ++i)
        rig.peer->expectCommand(kCmdPassThruIoctl, Concat({Ioctl(kChannel, FIVE_BAUD_INIT), {0x33}}))
            .respond(StatusData(0, {0x08, 0x8F}));
    // 0xAA is a marker: keys[1] must still hold it afterwards, because out announces room for one
    // byte only.
    uint8_t address = 0x33, keys[2] = {0xAA, 0xAA};
    SByteArray in{1, &address};
    SByteArray out{1, keys};
    // Dropping the time-outs recorded during the opening makes front() below the first read of
    // this call.
    rig.port->readTimeouts.clear();
    EXPECT_EQ(STATUS_NOERROR, Call(kChannel, FIVE_BAUD_INIT, &in, &out));
    ASSERT_FALSE(rig.port->readTimeouts.empty());
    EXPECT_EQ(25000u, rig.port->readTimeouts.front());  // slow initialisation gets its own time-out
    EXPECT_EQ(0x08, keys[0]);
    EXPECT_EQ(0xAA, keys[1]);
    EXPECT_EQ(1u, out.NumOfBytes);
    // Asking for no key words is allowed, even with a null pointer, and the two bytes in the reply
    // are simply not delivered.
    SByteArray nothing{0, nullptr};
    EXPECT_EQ(STATUS_NOERROR, Call(kChannel, FIVE_BAUD_INIT, &in, &nothing));
    ExpectScriptDone();
}

TEST_F(IoctlDispatch, FastInitWithAndWithoutOutput) {
    const PassThruMsg request = Message(ISO14230, {0xC1, 0x33, 0xF1, 0x81});
    // A message in the short flattened form: type 3, the protocol, a two-byte length of 3 and then
    // the three data bytes.
    const Bytes answer = {0x03, ISO14230, 0, 3, 0xC1, 0xEF, 0x8F};
    rig.peer
        ->expectCommand(kCmdPassThruIoctl,
                        Ioctl(kChannel, FAST_INIT, Concat({BE32(1), BE32(0), FullForm(request)})))
        .respond(StatusData(0));
    // The two leading numbers say whether a request message follows and whether a response is
    // wanted: 1 and 0 in the step above, 0 and 1 here, 1 and 1 in the next. The reply has only the
    // status, not the response count this call needs.
    rig.peer->expectCommand(kCmdPassThruIoctl, Ioctl(kChannel, FAST_INIT, Concat({BE32(0), BE32(1)})))
        .respond(StatusData(0));
    rig.peer
        ->expectCommand(kCmdPassThruIoctl,
                        Ioctl(kChannel, FAST_INIT, Concat({BE32(1), BE32(1), FullForm(request)})))
        .respond(StatusData(0, Concat({BE32(1), answer})));
    // The count says 2, but the caller supplied a single record, so the reply is refused because
    // of its count.
    rig.peer->expectCommand(kCmdPassThruIoctl).respond(StatusData(0, Concat({BE32(2), answer})));

    PassThruMsg response;
    // The ioctl interface takes untyped, non-const pointers for input as well, hence the cast.
    EXPECT_EQ(STATUS_NOERROR, Call(kChannel, FAST_INIT, const_cast<PassThruMsg*>(&request), nullptr));
    EXPECT_EQ(uint32_t(ERR_FAILED), Call(kChannel, FAST_INIT, nullptr, &response));  // 4 bytes are not enough
    EXPECT_EQ("Invalid response from device.", Text());
    EXPECT_EQ(STATUS_NOERROR, Call(kChannel, FAST_INIT, const_cast<PassThruMsg*>(&request), &response));
    EXPECT_EQ(3u, response.DataSize);
    EXPECT_EQ(0x8F, response.Data[2]);
    EXPECT_EQ(uint32_t(ERR_FAILED), Call(kChannel, FAST_INIT, nullptr, &response));
    EXPECT_EQ("Invalid init response count.", Text());
    ExpectScriptDone();
}

TEST_F(IoctlDispatch, ClearAndFunctionalTableRequests) {
    rig.peer->expectCommand(kCmdPassThruIoctl, Ioctl(kChannel, CLEAR_RX_BUFFER)).respond(StatusData(0));
    // The table payload is a four-byte count followed by the bare address bytes: 0, 0, 0, 2 and
    // then 0x6A and 0x6B.
    rig.peer
        ->expectCommand(kCmdPassThruIoctl,
                        Ioctl(kChannel, ADD_TO_FUNCT_MSG_LOOKUP_TABLE, {0, 0, 0, 2, 0x6A, 0x6B}))
        .respond(StatusData(0));
    EXPECT_EQ(STATUS_NOERROR, Call(kChannel, CLEAR_RX_BUFFER));
    EXPECT_TRUE(rig.HasLine("PassThruIoctl_Clear_Common() Successfully performed IOCTL for IoctlID = 0x08!"));
    uint8_t addresses[2] = {0x6A, 0x6B};
    SByteArray table{2, addresses};
    EXPECT_EQ(STATUS_NOERROR, Call(kChannel, ADD_TO_FUNCT_MSG_LOOKUP_TABLE, &table));
    SByteArray empty{0, nullptr};  // the count is judged before the pointer
    EXPECT_EQ(uint32_t(ERR_INVALID_IOCTL_VALUE), Call(kChannel, DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE, &empty));
    EXPECT_EQ("Invalid IOCTL input value.", Text());
    SByteArray dangling{1, nullptr};
    EXPECT_EQ(uint32_t(ERR_NULL_PARAMETER), Call(kChannel, ADD_TO_FUNCT_MSG_LOOKUP_TABLE, &dangling));
    // Four calls were made but only two steps scripted, so the empty and the dangling table must
    // not have reached the device.
    ExpectScriptDone();
}

// The largest request a packet carries goes out; one byte more is refused before anything is sent,
// not retried until it counts as unanswered.
TEST_F(IoctlDispatch, ARequestTooLargeForAPacketIsRefusedBeforeSending) {
    constexpr size_t kHeader = 12;  // ChannelID, IoctlID, NumOfBytes
    std::vector<uint8_t> addresses(kMaxPacketDataLength - kHeader + 1, 0x6A);
    SByteArray table{static_cast<uint32_t>(addresses.size() - 1), addresses.data()};
    rig.peer->expectCommand(kCmdPassThruIoctl).respond(StatusData(0));
    EXPECT_EQ(STATUS_NOERROR, Call(kChannel, ADD_TO_FUNCT_MSG_LOOKUP_TABLE, &table));
    ExpectScriptDone();

    const size_t sent = Sent();
    table.NumOfBytes += 1;
    EXPECT_EQ(uint32_t(ERR_FAILED), Call(kChannel, ADD_TO_FUNCT_MSG_LOOKUP_TABLE, &table));
    EXPECT_EQ("Request too large for one packet.", Text());
    EXPECT_TRUE(
        rig.HasLine("PassThruIoctl_AddToFunctMsgLookupTable() Request too large! 65522 bytes, a packet "
                    "carries at most 65521."));
    EXPECT_EQ(sent, Sent());
}

}  // namespace
}  // namespace qlq::testing
