// The exchange rules of the transaction engine, asserted on the bytes written and the trace.
#include <gtest/gtest.h>

#include "device/device_call.h"
#include "qlq432/j2534.h"
#include "support/fake_device.h"

namespace qlq::testing {
namespace {

// The payload is 12 bytes long, which the DataLength in the first test's trace line depends on.
const Bytes kPing = PingPattern();

class TransactionTest : public ::testing::Test {
  protected:
    // The device owns the FakeDataPort, while the state behind it stays in rig.port. Tests can
    // therefore still read the writes and the destroyed flag after the device has dropped its
    // port.
    void SetUp() override { rig.device->AttachDataPort(std::make_unique<FakeDataPort>(rig.port)); }

    const CommandPacketView* Ping(uint32_t timeout = 500) {
        return rig.device->SendByteProtocolCommand(kCmdPing, kPing, kPacketSequenced, timeout);
    }
    // Opens at the given protocol revision (the revision decides whether pending statuses count).
    void OpenAtRevision(uint32_t revision) {
        rig.device->Reset();
        OpenScript script;
        script.protocolRevision = revision;
        ASSERT_EQ(STATUS_NOERROR, rig.Open(script));
        rig.port->writes.clear();
        rig.port->writeTimes.clear();
        rig.lines.clear();
    }
    static Bytes PendingFormat2(uint16_t seq, uint16_t cmd, uint16_t progress = 0x0800,
                                uint32_t remaining = 0) {
        Bytes d =
            Concat({BE32(2), {uint8_t(seq >> 8), uint8_t(seq)}, {uint8_t(cmd >> 8), uint8_t(cmd)}, BE32(0)});
        d.push_back(uint8_t(progress >> 8));
        d.push_back(uint8_t(progress));
        return Concat({d, BE32(remaining)});
    }

    FakeDeviceRig rig;
};

TEST_F(TransactionTest, ConsecutiveCommandsCarryConsecutiveSequenceNumbers) {
    rig.peer->expect(HostPacket(kCmdPing, 1, kPing)).respond(kPing);
    rig.peer->expect(HostPacket(kCmdPing, 2, kPing)).respond(kPing);
    const CommandPacketView* first = Ping();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(kPing, first->Data);
    ASSERT_NE(nullptr, Ping());
    EXPECT_TRUE(rig.peer->Finished());
    EXPECT_EQ(std::vector<std::string>{}, rig.peer->Mismatches());
    EXPECT_TRUE(rig.HasLine(
        "SendByteProtocolCommand() Command = 0x0003 [PING] DataLength = 12 ResponseTimeout = 500"));
    EXPECT_TRUE(rig.HasLine("SendByteProtocolCommand() Done!"));
}

// An answer that one read brings costs one look at the clock: the exchange's start (the bytes of a
// next packet that came with it still age from their arrival: ReceiveQueueTest).
TEST_F(TransactionTest, AnAnswerInOneReadReadsTheClockOnce) {
    rig.peer->expect(HostPacket(kCmdPing, 1, kPing)).respond(kPing);
    const uint64_t before = rig.clock.reads;
    ASSERT_NE(nullptr, Ping());
    EXPECT_EQ(rig.clock.reads - before, 1u);
}

TEST_F(TransactionTest, UnansweredCommandIsSentThreeTimesWithTheSameNumber) {
    rig.peer->expect(HostPacket(kCmdPing, 1, kPing));
    rig.peer->expect(HostPacket(kCmdPing, 1, kPing));
    rig.peer->expect(HostPacket(kCmdPing, 1, kPing));
    // All three sends share number 1, so the next command must carry 2: a number is used up once
    // per command, not once per send.
    rig.peer->expect(HostPacket(kCmdPing, 2, kPing)).respond(kPing);
    EXPECT_EQ(nullptr, Ping());
    // Two retry lines go with three sends, because the third silence ends the command instead of
    // starting another try.
    EXPECT_EQ(2u, rig.CountLines("SendByteProtocolCommand() Response not received, retrying..."));
    ASSERT_EQ(3u, rig.port->writeTimes.size());
    EXPECT_EQ(500u, rig.port->writeTimes[1] - rig.port->writeTimes[0]);
    EXPECT_NE(nullptr, Ping());
    EXPECT_TRUE(rig.peer->Finished());
    EXPECT_EQ(std::vector<std::string>{}, rig.peer->Mismatches());
}

TEST_F(TransactionTest, SequenceNumberWrapsFrom7FFFToOne) {
    // An echoing device answers every request at once.
    rig.device->SetTraceCallback(nullptr, nullptr, 0);
    rig.port->onWrite = [this](const Bytes& w) {
        // The echo copies the command and the sequence number from the request. With any other
        // number the answer would not be accepted and the loop would run into time-outs.
        const CommandPacket p = DecodePacket(w);
        rig.port->Queue(DevicePacket(p.Command, p.SequenceNumber, p.Data));
    };
    // Uses up the numbers 1 to 0x7FFF. The following command must go back to 1 and not to 0,
    // because 0 is the number that unsequenced packets carry.
    for (uint32_t n = 1; n <= 0x7FFF; ++n) ASSERT_NE(nullptr, Ping()) << n;
    EXPECT_EQ(0x7FFF, DecodePacket(rig.port->writes.back()).SequenceNumber);
    ASSERT_NE(nullptr, Ping());
    EXPECT_EQ(1, DecodePacket(rig.port->writes.back()).SequenceNumber);
}

TEST_F(TransactionTest, UnsequencedRequestAcceptsOnlySequenceZero) {
    // An answer with the right command but sequence number 5 is not the response.
    rig.peer->expect(HostPacket(kCmdDiscover, 0, BE32(4))).reply(DevicePacket(kCmdDiscover, 5, BE32(4)));
    rig.peer->expect(HostPacket(kCmdDiscover, 0, BE32(4))).reply(DevicePacket(kCmdDiscover, 0, BE32(9)));
    const CommandPacketView* p =
        rig.device->SendByteProtocolCommand(kCmdDiscover, BE32(4), kPacketUnsequenced, 500);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(BE32(9), p->Data);
    EXPECT_EQ(2u, rig.port->writes.size());
    // Unsequenced packets leave the sequence state alone.
    EXPECT_EQ(1, rig.device->GetNextSequenceNumber());
}

TEST_F(TransactionTest, FiveFailedWritesDestroyTheDataPort) {
    // All five failures fall within the first of the command's three send attempts, since a single
    // attempt retries the write itself up to five times.
    rig.port->failNextWrites = 5;
    EXPECT_EQ(nullptr, Ping());
    EXPECT_TRUE(rig.port->destroyed);
    EXPECT_FALSE(rig.device->HasDataPort());
    EXPECT_EQ(5, rig.port->failedWrites);
    // A pause of 500 ms follows each failed write, including the fifth, after which the port is
    // given up.
    EXPECT_EQ(std::vector<uint32_t>(5, 500), rig.clock.sleeps);
    EXPECT_EQ(5u, rig.CountLines("SendByteProtocolCommandBuffer() Write error!"));
    EXPECT_TRUE(rig.HasLine(
        "SendByteProtocolCommandBuffer() Write failed after five attempts, closing data port connection!"));
    // The two further attempts find no port; the sequence number was never used.
    EXPECT_EQ(2u, rig.CountLines("SendByteProtocolCommandBuffer() Data port is NULL!"));
    EXPECT_EQ(1, rig.device->GetNextSequenceNumber());
}

TEST_F(TransactionTest, FifthWriteAttemptStillSucceeds) {
    // One failure below the limit: the fifth write goes through, the port is kept and the packet
    // still has number 1. Failed writes do not use up numbers, so the next one is 2.
    rig.port->failNextWrites = 4;
    rig.peer->expect(HostPacket(kCmdPing, 1, kPing)).respond(kPing);
    EXPECT_NE(nullptr, Ping());
    EXPECT_TRUE(rig.device->HasDataPort());
    EXPECT_EQ(2, rig.device->GetNextSequenceNumber());
}

TEST_F(TransactionTest, CommandErrorEndsTheCommandOnlyForItsOwnSequenceNumber) {
    // The error carries the number of the command in progress, so it is final: no resend follows
    // and a single write is recorded.
    rig.peer->expect(HostPacket(kCmdPing, 1, kPing)).respondError(kErrInvalidCommand);
    EXPECT_EQ(nullptr, Ping());
    EXPECT_EQ(1u, rig.port->writes.size());
    EXPECT_TRUE(rig.HasLine("SendByteProtocolCommand() This is a command error, returning NULL!"));

    // The failed command has used up number 1, so this one carries 2. The scripted error numbered
    // 1 is then a leftover of the earlier command; it must be skipped and the wait continued until
    // the real answer behind it is read.
    rig.peer->expect(HostPacket(kCmdPing, 2, kPing))
        .reply(DevicePacket(kErrInvalidCommand, 1))
        .respond(kPing);
    EXPECT_NE(nullptr, Ping());
    EXPECT_TRUE(
        rig.HasLine("SendByteProtocolCommand() This error response command was for some other request."));
}

TEST_F(TransactionTest, UnknownErrorCodeEndsTheCommand) {
    // The trace reports 0x8123 as unknown, yet it is as final as a known command error: null is
    // returned after one write, without a retry.
    rig.peer->expect(HostPacket(kCmdPing, 1, kPing)).respondError(0x8123);
    EXPECT_EQ(nullptr, Ping());
    EXPECT_EQ(1u, rig.port->writes.size());
    EXPECT_TRUE(rig.HasLine("SendByteProtocolCommand() Unknown error. Returning NULL!"));
}

TEST_F(TransactionTest, SequenceNumberErrorDestroysThePortAndLaterCallsReportNoDevice) {
    ASSERT_EQ(STATUS_NOERROR, rig.Open());
    rig.lines.clear();
    rig.peer->expectCommand(kCmdPassThruReadVersion).respondError(kErrInvalidSequenceNumber);
    DeviceCall first(*rig.device, "PassThruReadVersion");
    EXPECT_EQ(nullptr, first.Exchange(kCmdPassThruReadVersion, {}));
    EXPECT_TRUE(rig.port->destroyed);
    EXPECT_TRUE(
        rig.HasLine("SendByteProtocolCommand() This is a sequence number error, closing data port "
                    "connection and returning NULL!"));
    // Losing the port does not close the device. The second call therefore still gets as far as
    // sending, finds no port on each of its three attempts and ends with ERR_DEVICE_NOT_CONNECTED.
    EXPECT_TRUE(rig.device->IsOpen());

    rig.lines.clear();
    DeviceCall second(*rig.device, "PassThruReadVersion");
    EXPECT_EQ(nullptr, second.Exchange(kCmdPassThruReadVersion, {}));
    EXPECT_EQ(3u, rig.CountLines("SendByteProtocolCommandBuffer() Data port is NULL!"));
    EXPECT_EQ(uint32_t(ERR_DEVICE_NOT_CONNECTED), second.Status());
    EXPECT_EQ("No response from device.", rig.device->GetLastErrorText());
    EXPECT_TRUE(rig.HasLine("PassThruReadVersion() returning ERR_DEVICE_NOT_CONNECTED."));
}

TEST_F(TransactionTest, SequenceNumberErrorToUnsequencedRequestIsIgnored) {
    // Both packets answer the same single request. An unsequenced request has no number that could
    // be out of step, so this error must neither drop the port nor end the wait, and the answer
    // behind it is returned.
    rig.peer->expect(HostPacket(kCmdDiscover, 0, BE32(4)))
        .reply(DevicePacket(kErrInvalidSequenceNumber, 0))
        .reply(DevicePacket(kCmdDiscover, 0, BE32(4)));
    EXPECT_NE(nullptr, rig.device->SendByteProtocolCommand(kCmdDiscover, BE32(4), kPacketUnsequenced, 500));
    EXPECT_TRUE(rig.device->HasDataPort());
    EXPECT_TRUE(
        rig.HasLine("SendByteProtocolCommand() Received sequence number error response to out-of-band "
                    "packet, ignoring..."));
}

TEST_F(TransactionTest, TransmissionErrorDiscardsTheQueueAndResends) {
    // The error arrives together with a stray fragment, which must not survive into the resend.
    const Bytes fragment = {0xA5, 0x5A, 0x00, 0x20, 0x00};
    rig.peer->expect(HostPacket(kCmdPing, 1, kPing)).reply(Concat({DevicePacket(kErrBadCrc, 1), fragment}));
    rig.peer->expect(HostPacket(kCmdPing, 1, kPing)).respond(kPing);
    const CommandPacketView* p = Ping(300);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(kPing, p->Data);
    EXPECT_TRUE(rig.HasLine("SendByteProtocolCommand() This is a transmission error, retrying..."));
    EXPECT_TRUE(rig.HasLine("SendByteProtocolCommand() Discarding 5 bytes from receive queue."));
    EXPECT_EQ(std::vector<uint32_t>{500}, rig.clock.sleeps);  // max(300, 500)
    EXPECT_EQ(1, rig.port->flushes);
    EXPECT_EQ(2, rig.device->GetNextSequenceNumber());
}

TEST_F(TransactionTest, ResponsePendingKeepsACommandAliveAtRevision4) {
    OpenAtRevision(4);
    rig.peer->expectCommand(kCmdPassThruIoctl)
        .respondError(kStatusResponsePending, PendingFormat2(0, kCmdPassThruIoctl), 300)
        .respondError(kStatusResponsePending, PendingFormat2(0, kCmdPassThruIoctl), 600)
        .respondError(kStatusResponsePending, PendingFormat2(0, kCmdPassThruIoctl), 900)
        .respond(StatusData(0), 1300);
    const uint64_t start = rig.clock.now;
    const CommandPacketView* p =
        rig.device->SendByteProtocolCommand(kCmdPassThruIoctl, {}, kPacketSequenced, 500);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(1u, rig.port->writes.size());
    EXPECT_EQ(1300u, rig.clock.now - start);
    EXPECT_EQ(3u, rig.CountLines(
                      "SendByteProtocolCommand() Response still pending, waiting at least 500ms longer..."));
    // Past the caller's time-out the wait polls with the smallest receive time-out.
    EXPECT_TRUE(rig.HasLine("SendByteProtocolCommand() Receive timeout too low (0ms). Setting to 20ms."));
    EXPECT_EQ(20u, rig.port->readTimeouts.back());
}

TEST_F(TransactionTest, CommandEndsAbout500msAfterTheLastPendingStatus) {
    OpenAtRevision(4);
    rig.peer->expectCommand(kCmdPassThruIoctl)
        .respondError(kStatusResponsePending, PendingFormat2(0, kCmdPassThruIoctl), 300)
        .respondError(kStatusResponsePending, PendingFormat2(0, kCmdPassThruIoctl), 600);
    // This step serves the resend, which becomes due once the pending statuses stop.
    rig.peer->expectCommand(kCmdPassThruIoctl).respond(StatusData(0));
    ASSERT_NE(nullptr, rig.device->SendByteProtocolCommand(kCmdPassThruIoctl, {}, kPacketSequenced, 500));
    ASSERT_EQ(2u, rig.port->writeTimes.size());
    const uint64_t gap = rig.port->writeTimes[1] - rig.port->writeTimes[0];
    // The last status at 600 plus 500 gives 1100. By then the receive calls use the 20 ms minimum,
    // so the end of the wait may be noticed up to one such poll later, at 1120.
    EXPECT_GE(gap, 1100u);
    EXPECT_LE(gap, 1120u);
    // The resend is identical byte for byte, so the sequence number is repeated as well.
    EXPECT_EQ(rig.port->writes[0], rig.port->writes[1]);
}

TEST_F(TransactionTest, PendingStatusesExtendOneCommandForFiveMinutesAtMost) {
    OpenAtRevision(4);
    rig.device->SetTraceCallback(nullptr, nullptr, 0);
    // A device that says "still working" every 400 ms and never answers.
    rig.peer->expectCommand(kCmdPassThruIoctl);
    for (uint32_t at = 400; at <= 1000000; at += 400)
        rig.port->Queue(DevicePacket(kStatusResponsePending, 1, PendingFormat2(1, kCmdPassThruIoctl)), at);
    const uint64_t start = rig.clock.now;
    EXPECT_EQ(nullptr, rig.device->SendByteProtocolCommand(kCmdPassThruIoctl, {}, kPacketSequenced, 500));
    EXPECT_LE(rig.clock.now - start, 5 * 60 * 1000u + 1000u);
    EXPECT_GE(rig.clock.now - start, 5 * 60 * 1000u);
    EXPECT_EQ(1u, rig.port->writes.size());  // given up, not sent again
}

TEST_F(TransactionTest, LostLinkEndsEveryCallAtOnceWithItsReason) {
    ASSERT_EQ(STATUS_NOERROR, rig.Open());
    rig.port->writes.clear();
    rig.lines.clear();
    rig.port->loseLinkWhenIdle = "The device closed the connection.";
    rig.peer->expectCommand(kCmdPassThruReadVersion);
    // The first call loses the link while it waits for the answer, the second finds it lost.
    for (size_t writes : {1u, 0u}) {
        SCOPED_TRACE(writes);
        const uint64_t start = rig.clock.now;
        rig.clock.sleeps.clear();
        rig.port->writes.clear();
        DeviceCall call(*rig.device, "PassThruReadVersion");
        EXPECT_EQ(nullptr, call.Exchange(kCmdPassThruReadVersion, {}));
        EXPECT_EQ(uint32_t(ERR_DEVICE_NOT_CONNECTED), call.Status());
        EXPECT_EQ("The device closed the connection.", rig.device->GetLastErrorText());
        EXPECT_EQ(start, rig.clock.now);                       // no time-out waited out
        EXPECT_EQ(std::vector<uint32_t>{}, rig.clock.sleeps);  // no write pauses
        EXPECT_EQ(writes, rig.port->writes.size());
    }
    EXPECT_EQ(0u, rig.CountLines("SendByteProtocolCommand() Response not received, retrying..."));
    EXPECT_TRUE(rig.HasLine("PassThruReadVersion() Link lost!"));
    EXPECT_TRUE(rig.device->HasDataPort());  // the port keeps the reason until the device is closed
}

TEST_F(TransactionTest, ResponsePendingIsIgnoredBelowRevision4) {
    OpenAtRevision(3);
    // If this status counted, it would extend the wait from 500 to 800, and the answer at 700
    // would end the command after a single write.
    rig.peer->expectCommand(kCmdPassThruIoctl)
        .respondError(kStatusResponsePending, PendingFormat2(0, kCmdPassThruIoctl), 300)
        .respond(StatusData(0), 700);
    rig.peer->expectCommand(kCmdPassThruIoctl).respond(StatusData(0));
    ASSERT_NE(nullptr, rig.device->SendByteProtocolCommand(kCmdPassThruIoctl, {}, kPacketSequenced, 500));
    // The late answer belongs to the first send; the command was resent at 500 ms all the same.
    EXPECT_EQ(2u, rig.port->writes.size());
    EXPECT_TRUE(rig.HasLine(
        "IsValidErrorStatusResponsePendingPacket() Invalid protocol revision! ProtocolRevision = 3"));
}

TEST_F(TransactionTest, PendingStatusValidation) {
    OpenAtRevision(4);
    // One pending status payload, the trace line its validation must produce, and whether it keeps
    // the command waiting.
    struct Case {
        Bytes data;
        const char* line;
        bool extends;
    };
    // The rejected payloads are 3 bytes, 8 where format 1 has 12, 17 where format 2 has 18, an
    // unknown format of ample length, and one naming another packet. The accepted ones show that
    // progress tops out at 100 % from 0x0FFF on, that 2500 prints as 2.500 sec, and that a
    // remaining time of 0 reads UNKNOWN but still extends the wait.
    const Case cases[] = {
        {{0, 0, 0}, "IsValidErrorStatusResponsePendingPacket() Packet too small!", false},
        {Concat({BE32(1), {0, 0, 0, 0}}),
         "IsValidErrorStatusResponsePendingPacket() Packet too small for revision 1!", false},
        {Concat({BE32(2), Bytes(13, 0)}),
         "IsValidErrorStatusResponsePendingPacket() Packet too small for revision 2!", false},
        {Concat({BE32(3), Bytes(20, 0)}),
         "IsValidErrorStatusResponsePendingPacket() Unknown/unsupported data format!", false},
        {Concat({BE32(1), {0x12, 0x34, 0x00, 0x01}, BE32(0)}),
         "IsValidErrorStatusResponsePendingPacket() Error/status packet does not match our previously sent "
         "packet!",
         false},
        {PendingFormat2(0, kCmdPassThruIoctl, 0x0FFF, 2500),
         "IsValidErrorStatusResponsePendingPacket() Percent complete:       100.00 %      [0x0FFF]", true},
        {PendingFormat2(0, kCmdPassThruIoctl, 0x1FFF, 2500),
         "IsValidErrorStatusResponsePendingPacket() Percent complete:       100.00 %      [0x1FFF]", true},
        {PendingFormat2(0, kCmdPassThruIoctl, 0, 2500),
         "IsValidErrorStatusResponsePendingPacket() Time remaining:          2.500 sec    [0x000009C4]",
         true},
        {PendingFormat2(0, kCmdPassThruIoctl, 0, 0),
         "IsValidErrorStatusResponsePendingPacket() Time remaining:         UNKNOWN       [0x00000000]",
         true},
    };
    for (const Case& c : cases) {
        // HasLine searches all captured lines, so a line left by an earlier case could otherwise
        // satisfy a later one.
        rig.lines.clear();
        rig.port->writes.clear();
        // A valid status at 400 moves the end of the wait to 900, which lets in the answer at 800.
        // A rejected one leaves it at 500, so the command is sent again and uses the next step.
        rig.peer->expectCommand(kCmdPassThruIoctl)
            .respondError(kStatusResponsePending, c.data, 400)
            .respond(StatusData(0), 800);
        rig.peer->expectCommand(kCmdPassThruIoctl).respond(StatusData(0));
        ASSERT_NE(nullptr, rig.device->SendByteProtocolCommand(kCmdPassThruIoctl, {}, kPacketSequenced, 500));
        EXPECT_TRUE(rig.HasLine(c.line)) << c.line;
        // A valid status lets the first send's answer at 800 ms end the command; otherwise it is resent.
        EXPECT_EQ(c.extends ? 1u : 2u, rig.port->writes.size()) << c.line;
        if (c.extends) {
            // Drain the unused step so the next case starts clean.
            rig.device->SendByteProtocolCommand(kCmdPassThruIoctl, {}, kPacketSequenced, 500);
        }
    }
}

TEST_F(TransactionTest, BuildFailuresWriteNothing) {
    const Bytes big(kMaxPacketDataLength + 1, 0);
    EXPECT_EQ(nullptr, rig.device->SendByteProtocolCommand(kCmdPassThruIoctl, big, kPacketSequenced, 500));
    EXPECT_TRUE(rig.HasLine("BuildByteProtocolCommandSendBuffer() Packet is too big for send buffer!"));
    // The literal 2 stands for neither of the two packet types, so the build fails on the type
    // although the payload itself is fine.
    EXPECT_EQ(nullptr, rig.device->SendByteProtocolCommand(kCmdPing, kPing, 2, 500));
    EXPECT_TRUE(rig.HasLine("BuildByteProtocolCommandSendBuffer() Unknown packet type!"));
    // One line for each of the two calls: a failed build ends the command at once, without the
    // retries that a missing answer gets.
    EXPECT_EQ(2u, rig.CountLines("SendByteProtocolCommand() Failed to build send buffer!"));
    EXPECT_TRUE(rig.port->writes.empty());
}

TEST_F(TransactionTest, LargestPacketIsSent) {
    const Bytes big(kMaxPacketDataLength, 0x5A);
    rig.peer->expectCommand(kCmdPassThruIoctl).respond(StatusData(0));
    EXPECT_NE(nullptr, rig.device->SendByteProtocolCommand(kCmdPassThruIoctl, big, kPacketSequenced, 500));
    ASSERT_EQ(1u, rig.port->writes.size());
    // The limit is inclusive, and the data together with its framing comes to exactly 0xFFFF
    // bytes. A change to the framing size therefore has to change kMaxPacketDataLength too.
    EXPECT_EQ(0xFFFFu, rig.port->writes[0].size());
}

}  // namespace
}  // namespace qlq::testing
