// The judgement of one received packet against the request waited for, case by case.
#include "device/response_judgement.h"

#include <gtest/gtest.h>

#include "support/fake_data_port.h"

namespace qlq::testing {
namespace {

constexpr uint16_t kSeq = 0x0042;
const PendingRequest kSequenced{kCmdPing, kSeq, false, 4};
const PendingRequest kUnsequenced{kCmdPing, 0, true, 4};
const PendingRequest kOldRevision{kCmdPing, kSeq, false, 3};

Bytes Pending(uint32_t format, uint16_t seq, uint16_t cmd, size_t extra = 0) {
    Bytes d = Concat({BE32(format),
                      {uint8_t(seq >> 8), uint8_t(seq)},
                      {uint8_t(cmd >> 8), uint8_t(cmd)},
                      BE32(0x11223344)});
    d.resize(d.size() + extra, 0);
    return d;
}

Bytes WithoutLastByte(Bytes data) {
    data.pop_back();
    return data;
}

struct JudgementCase {
    const char* name;
    PendingRequest request;
    uint16_t command;
    uint16_t sequenceNumber;
    Bytes data;
    PacketVerdict verdict;
    PacketReason reason;
};

TEST(ResponseJudgementTest, EachPacketGetsItsVerdictAndReason) {
    const JudgementCase cases[] = {
        {"the response", kSequenced, kCmdPing, kSeq, {}, PacketVerdict::kAccept, PacketReason::kResponse},
        {"flag bits above the number are ignored",
         kSequenced,
         kCmdPing,
         0x8000 | kSeq,
         {},
         PacketVerdict::kAccept,
         PacketReason::kResponse},
        {"unsequenced request takes number 0",
         kUnsequenced,
         kCmdPing,
         0,
         {},
         PacketVerdict::kAccept,
         PacketReason::kResponse},
        {"same command, other number",
         kSequenced,
         kCmdPing,
         kSeq + 1,
         {},
         PacketVerdict::kSkip,
         PacketReason::kUnrelated},
        {"sequenced request does not take number 0",
         kSequenced,
         kCmdPing,
         0,
         {},
         PacketVerdict::kSkip,
         PacketReason::kUnrelated},
        {"other command, same number",
         kSequenced,
         0x0004,
         kSeq,
         {},
         PacketVerdict::kSkip,
         PacketReason::kUnrelated},
        {"bad CRC", kSequenced, kErrBadCrc, 0, {}, PacketVerdict::kResend, PacketReason::kTransmissionError},
        {"receive time-out",
         kSequenced,
         kErrReceiveTimeout,
         kSeq,
         {},
         PacketVerdict::kResend,
         PacketReason::kTransmissionError},
        {"receive overflow",
         kSequenced,
         kErrReceiveBufferOverflow,
         0,
         {},
         PacketVerdict::kResend,
         PacketReason::kTransmissionError},
        {"invalid data I/O",
         kSequenced,
         kErrInvalidDataIo,
         0,
         {},
         PacketVerdict::kResend,
         PacketReason::kTransmissionError},
        {"command error for this request",
         kSequenced,
         kErrInvalidCommand,
         kSeq,
         {},
         PacketVerdict::kFail,
         PacketReason::kCommandError},
        {"first of the command range",
         kSequenced,
         kErrSendBufferOverflow,
         kSeq,
         {},
         PacketVerdict::kFail,
         PacketReason::kCommandError},
        {"last of the command range",
         kSequenced,
         kErrPassThruMsgTooLarge,
         kSeq,
         {},
         PacketVerdict::kFail,
         PacketReason::kCommandError},
        {"firmware range",
         kSequenced,
         kErrFirmwareUpgradeSequenceFault,
         kSeq,
         {},
         PacketVerdict::kFail,
         PacketReason::kCommandError},
        {"hardware fault",
         kSequenced,
         kErrHardwareFault,
         kSeq,
         {},
         PacketVerdict::kFail,
         PacketReason::kCommandError},
        {"command error for another request",
         kSequenced,
         kErrInternalFault,
         kSeq + 1,
         {},
         PacketVerdict::kSkip,
         PacketReason::kOtherRequestsError},
        {"sequence number error",
         kSequenced,
         kErrInvalidSequenceNumber,
         0,
         {},
         PacketVerdict::kFail,
         PacketReason::kSequenceNumberError},
        {"sequence number error for an unsequenced request",
         kUnsequenced,
         kErrInvalidSequenceNumber,
         0,
         {},
         PacketVerdict::kSkip,
         PacketReason::kOutOfBandSequenceNumberError},
        {"pending by number", kSequenced, kStatusResponsePending, 0, Pending(1, kSeq, 0x0099),
         PacketVerdict::kExtend, PacketReason::kResponsePending},
        {"pending by command", kSequenced, kStatusResponsePending, 0, Pending(2, 0x0007, kCmdPing, 6),
         PacketVerdict::kExtend, PacketReason::kResponsePending},
        {"pending for another request", kSequenced, kStatusResponsePending, 0, Pending(1, 0x0007, 0x0099),
         PacketVerdict::kSkip, PacketReason::kInvalidResponsePending},
        {"pending before revision 4", kOldRevision, kStatusResponsePending, 0, Pending(1, kSeq, kCmdPing),
         PacketVerdict::kSkip, PacketReason::kInvalidResponsePending},
        {"unknown error code",
         kSequenced,
         0x8777,
         kSeq,
         {},
         PacketVerdict::kFail,
         PacketReason::kUnknownError},
        {"error code between the ranges",
         kSequenced,
         0x8012,
         kSeq,
         {},
         PacketVerdict::kFail,
         PacketReason::kUnknownError},
    };
    for (const JudgementCase& c : cases) {
        CommandPacket packet;
        packet.Command = c.command;
        packet.SequenceNumber = c.sequenceNumber;
        packet.Data = c.data;
        const PacketJudgement judgement = JudgeReceivedPacket(packet, c.request);
        EXPECT_EQ(c.verdict, judgement.verdict) << c.name;
        EXPECT_EQ(c.reason, judgement.reason) << c.name;
    }
}

struct PendingCase {
    const char* name;
    PendingRequest request;
    Bytes data;
    PendingCheck check;
};

TEST(ResponseJudgementTest, PendingStatusIsReadOnlyWhenWholeAndOurs) {
    const PendingCase cases[] = {
        {"format 1 by number", kSequenced, Pending(1, kSeq, 0x0099), PendingCheck::kMatches},
        {"format 2 whole", kSequenced, Pending(2, kSeq, 0x0099, 6), PendingCheck::kMatches},
        {"old revision", kOldRevision, Pending(1, kSeq, kCmdPing), PendingCheck::kRevisionTooOld},
        {"no format", kSequenced, {0, 0, 0}, PendingCheck::kTooShort},
        {"format 1 cut", kSequenced, WithoutLastByte(Pending(1, kSeq, 0)), PendingCheck::kTooShortForFormat1},
        {"format 2 without progress", kSequenced, Pending(2, kSeq, 0, 5), PendingCheck::kTooShortForFormat2},
        {"format 3", kSequenced, Pending(3, kSeq, kCmdPing, 6), PendingCheck::kUnknownFormat},
        {"another request", kSequenced, Pending(1, 1, 2), PendingCheck::kForAnotherRequest},
    };
    for (const PendingCase& c : cases) {
        CommandPacket packet;
        packet.Command = kStatusResponsePending;
        packet.Data = c.data;
        EXPECT_EQ(c.check, ReadPendingStatus(packet, c.request).check) << c.name;
    }
}

TEST(ResponseJudgementTest, PendingStatusCarriesItsFields) {
    CommandPacket packet;
    packet.Command = kStatusResponsePending;
    packet.Data = Concat({Pending(2, kSeq, 0x0099), {0x0F, 0xFF}, BE32(2500)});
    const PacketJudgement judgement = JudgeReceivedPacket(packet, kSequenced);
    ASSERT_EQ(PacketVerdict::kExtend, judgement.verdict);
    EXPECT_EQ(2u, judgement.pending.format);
    EXPECT_EQ(kSeq, judgement.pending.sequenceNumber);
    EXPECT_EQ(0x0099, judgement.pending.command);
    EXPECT_EQ(0x11223344u, judgement.pending.statusValue);
    EXPECT_EQ(0x0FFF, judgement.pending.progress);
    EXPECT_EQ(2500u, judgement.pending.remainingMs);
}

}  // namespace
}  // namespace qlq::testing
