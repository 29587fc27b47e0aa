#include "j2534_rig.h"

namespace qlq::testing {
namespace {

// The request is channel, count, time-out and a zero word. From revision 3 on one more byte
// follows, as the caller decides with typed.
Bytes ReadRequest(uint32_t count, uint32_t timeout, bool typed) {
    Bytes out = Concat({BE32(kChannel), BE32(count), BE32(timeout), BE32(0)});
    if (typed)
        out.push_back(0x01);
    return out;
}

// Type-3 form of a one-byte message (flatten types are the device's choice).
Bytes Small(uint8_t b) {
    // Type, protocol 5, a two-byte length of 1 and the data byte.
    return {0x03, 0x05, 0x00, 0x01, b};
}

class ReadMsgs : public J2534Test {
  protected:
    uint32_t Read(uint32_t requested, const Bytes& answer, uint32_t revision = 4) {
        Ready(revision);
        rig.peer->expectCommand(kCmdPassThruReadMsgs, ReadRequest(requested, 50, revision >= 3))
            .respond(answer);
        count = requested;
        const uint32_t status = PassThruReadMsgs(*rig.device, kChannel, msgs, &count, 50);
        ExpectScriptDone();
        return status;
    }
    PassThruMsg msgs[3];
    uint32_t count = 0;
};

TEST_F(ReadMsgs, EarlyRevisionsHaveNoResponseType) {
    // Before revision 3 the reply has no leading type byte and begins directly with the status.
    EXPECT_EQ(uint32_t(ERR_BUFFER_EMPTY), Read(2, Concat({BE32(ERR_BUFFER_EMPTY), BE32(0)}), 2));
    EXPECT_EQ(0u, count);
    EXPECT_EQ("Device returned error 16.", Text());
}

TEST_F(ReadMsgs, CountedResponseFillsTheRecords) {
    // The leading 0x00 selects the counted layout. The two messages use flatten types 3 and 7, so
    // the type has to be read anew for each message.
    EXPECT_EQ(STATUS_NOERROR,
              Read(3, Concat({{0x00}, BE32(0), BE32(2), Small(0xA1), {0x07, 0x11, 0, 0, 0, 6, 1, 0xB2}})));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(0xA1, msgs[0].Data[0]);
    // The short form has no field for this. The value expected is the data length, 1.
    EXPECT_EQ(1u, msgs[0].ExtraDataIndex);
    EXPECT_EQ(6u, msgs[1].ProtocolID);
    EXPECT_EQ(0xB2, msgs[1].Data[0]);
}

TEST_F(ReadMsgs, ListedResponseEndsAtTheMarker) {
    // Type, marker, status and count make ten bytes, the shortest listed reply that is accepted.
    EXPECT_EQ(STATUS_NOERROR, Read(3, Concat({{0x01, 0xFF}, BE32(0), BE32(0)}), 3));
    EXPECT_EQ(0u, count);
}

TEST_F(ReadMsgs, MoreMessagesThanAskedForOverflow) {
    // Listed: the third message is parsed into a scratch record and dropped.
    EXPECT_EQ(uint32_t(ERR_BUFFER_OVERFLOW),
              Read(2, Concat({{0x01}, Small(1), Small(2), Small(3), {0xFF}, BE32(0), BE32(3)})));
    // The count is limited to the records the caller offered, not the three the device sent.
    EXPECT_EQ(2u, count);
    EXPECT_EQ(1, msgs[0].Data[0]);
    EXPECT_EQ(2, msgs[1].Data[0]);
    // The overflow is reported by the status and a trace line and leaves the error text empty.
    EXPECT_EQ("", Text());
    EXPECT_TRUE(
        rig.HasLine("PassThruReadMsgsEx() Received more messages than requested! Device returned 3 messages "
                    "and we only asked for 2."));
}

TEST_F(ReadMsgs, CountedOverflowParsesOnlyWhatFits) {
    // Five announced, two parsed; what follows them is never looked at.
    EXPECT_EQ(uint32_t(ERR_BUFFER_OVERFLOW),
              Read(2, Concat({{0x00}, BE32(0), BE32(5), Small(1), Small(2), {0x09}})));
    EXPECT_EQ(2u, count);
}

TEST_F(ReadMsgs, ADeviceStatusWithMessagesKeepsThem) {
    EXPECT_EQ(uint32_t(ERR_TIMEOUT), Read(3, Concat({{0x00}, BE32(ERR_TIMEOUT), BE32(1), Small(7)})));
    EXPECT_EQ(1u, count);
    EXPECT_EQ(7, msgs[0].Data[0]);
    // No error text when messages came along with the status. The empty read above, in contrast,
    // sets one for the device's error 16.
    EXPECT_EQ("", Text());
}

// The dump lines of a read, in the order the answer's bytes are read.
class ReadMsgsDumps : public ReadMsgs {
  protected:
    void SetUp() override {
        rig.device->SetTraceCallback(&FakeDeviceRig::Collect, &rig.lines, kTraceReadMessages);
    }
    std::vector<std::string> Dumped() const {
        std::vector<std::string> out;
        for (const std::string& line : rig.lines)
            if (line.rfind("Dumping", 0) == 0 || line.rfind("PASSTHRU_MSG[", 0) == 0 ||
                line.rfind("\tData:", 0) == 0 || line.rfind("PassThruReadMsgsEx() Read ", 0) == 0)
                out.push_back(line);
        return out;
    }
};

TEST_F(ReadMsgsDumps, ListedDumpsEachMessageBeforeTheCount) {
    // The dropped message is dumped too, from the scratch record.
    EXPECT_EQ(uint32_t(ERR_BUFFER_OVERFLOW),
              Read(2, Concat({{0x01}, Small(1), Small(2), Small(3), {0xFF}, BE32(0), BE32(3)})));
    EXPECT_EQ((std::vector<std::string>{"Dumping returned PASSTHRU_MSGs:", "PASSTHRU_MSG[0]:",
                                        "Dumping PASSTHRU_MSG:", "\tData: 01 ",
                                        "PASSTHRU_MSG[1]:", "Dumping PASSTHRU_MSG:", "\tData: 02 ",
                                        "PASSTHRU_MSG[OVERFLOW: 2]:", "Dumping PASSTHRU_MSG:", "\tData: 03 ",
                                        "PassThruReadMsgsEx() Read 3 PASSTHRU_MSGs from device."}),
              Dumped());
}

TEST_F(ReadMsgsDumps, CountedDumpsTheMessagesAfterTheCount) {
    EXPECT_EQ(STATUS_NOERROR, Read(3, Concat({{0x00}, BE32(0), BE32(1), Small(7)})));
    EXPECT_EQ((std::vector<std::string>{
                  "PassThruReadMsgsEx() Read 1 PASSTHRU_MSGs from device.",
                  "Dumping 1 PASSTHRU_MSGs:", "PASSTHRU_MSG[0]:", "Dumping PASSTHRU_MSG:", "\tData: 07 "}),
              Dumped());
}

struct BadAnswer {
    const char* name;
    Bytes answer;
    std::string text;
};

class ReadMsgsBadAnswers : public ReadMsgs, public ::testing::WithParamInterface<BadAnswer> {};

TEST_P(ReadMsgsBadAnswers, AreRefusedWithNothingRead) {
    // Three records are offered, at least as many as any of these replies announces, so none can
    // end as an overflow instead.
    EXPECT_EQ(uint32_t(ERR_FAILED), Read(3, GetParam().answer));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(GetParam().text, Text());
}

Bytes OversizedMessage() {
    // The last four bytes are the size, 0x1021 or 4129, one more than the 4128 data bytes a J2534
    // message can hold. All of them are appended, so the reply is not cut short and the size is
    // its only fault.
    Bytes m = {0x05, 0, 5, 0, 0, 0x10, 0x21};  // DataSize 4129
    m.resize(m.size() + 4129, 0x11);
    return m;
}

// The short cases miss the minimum by one byte: 8 instead of 9 for a counted reply, 9 instead of
// 10 for a listed one. Faults in this outer frame give the first text, faults in the messages or
// their number the second.
INSTANTIATE_TEST_SUITE_P(
    Answers, ReadMsgsBadAnswers,
    ::testing::Values(
        BadAnswer{"UnknownType", Concat({{0x02}, BE32(0), BE32(0)}), "Invalid response from device."},
        BadAnswer{"CountedTooShort", Concat({{0x00}, BE32(0), {0, 0, 0}}), "Invalid response from device."},
        BadAnswer{"ListedTooShort", {0x01, 0xFF, 0, 0, 0, 0, 0, 0, 0}, "Invalid response from device."},
        BadAnswer{"ListedWithoutMarker", Concat({{0x01}, Small(1), Small(2)}),
                  "Invalid message response from device."},
        BadAnswer{"MessageTooBig", Concat({{0x00}, BE32(0), BE32(1), OversizedMessage()}),
                  "Invalid message response from device."},
        BadAnswer{"MessageCut", Concat({{0x00}, BE32(0), BE32(2), Small(1)}),
                  "Invalid message response from device."},
        BadAnswer{"ListedFewerThanCounted", Concat({{0x01}, Small(1), {0xFF}, BE32(0), BE32(2)}),
                  "Invalid message response from device."}),
    [](const ::testing::TestParamInfo<BadAnswer>& info) { return std::string(info.param.name); });

TEST_F(J2534Test, ReadRefusalsSendNothing) {
    Ready();
    PassThruMsg msg;
    uint32_t count = 1;
    EXPECT_EQ(uint32_t(ERR_NULL_PARAMETER), PassThruReadMsgs(*rig.device, kChannel, &msg, nullptr, 0));
    EXPECT_EQ(uint32_t(ERR_NULL_PARAMETER), PassThruReadMsgs(*rig.device, kChannel, nullptr, &count, 0));
    EXPECT_EQ(0u, count);
    count = 1;
    EXPECT_EQ(uint32_t(ERR_INVALID_CHANNEL_ID), PassThruReadMsgs(*rig.device, kChannel + 1, &msg, &count, 0));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(0u, Sent());
}

}  // namespace
}  // namespace qlq::testing
