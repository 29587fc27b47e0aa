// Each fault option does what it says, reproducibly for a seed.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim_host.h"

namespace qlq::sim::test {
namespace {

const std::vector<uint8_t> kPing{0x01, 0xEE, 0xEF, 0x02};  // bytes the unknown-length form escapes

// Everything but the faults keeps its default; tests that need another revision, seed or format
// change the result afterwards.
DeviceOptions WithFaults(FaultOptions f) {
    DeviceOptions o;
    o.faults = f;
    return o;
}

TEST(SimFaults, DroppedAnswerIsNeverSent) {
    FaultOptions f;
    // A rate of n hits about one packet in n, so 1 hits with certainty and the test does not
    // depend on the seed.
    f.dropResponse = 1;
    SimHost host(WithFaults(f));
    EXPECT_FALSE(host.Call(kCmdPing, kPing, 600));
}

TEST(SimFaults, CorruptedAnswerFailsItsCrc) {
    FaultOptions f;
    f.corruptCrc = 1;
    SimHost host(WithFaults(f));
    EXPECT_FALSE(host.Call(kCmdPing, kPing, 10));
    // Drain throws away a packet whose checksum is wrong, so Call alone could not tell this from a
    // dropped answer. The counter shows that something did arrive.
    EXPECT_EQ(host.badCrcSeen_, 1u);
}

TEST(SimFaults, JunkSplitAndUnknownLengthStillCarryTheAnswer) {
    struct Case {
        const char* name;
        FaultOptions f;
    };
    Case cases[3];
    cases[0] = {"junk", {}};
    cases[0].f.junkBefore = 1;
    cases[1] = {"split", {}};
    cases[1].f.splitWrites = 1;
    cases[2] = {"unknown length", {}};
    cases[2].f.unknownLength = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimHost host(WithFaults(c.f));
        auto p = host.Call(kCmdPing, kPing, 10);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->Data, kPing);
        // Each counter is checked both ways: the fault under test must leave its mark, and the
        // other two cases must not. Without splitting, the whole answer is one write.
        EXPECT_EQ(host.junkSeen_ > 0, c.f.junkBefore != 0);
        EXPECT_EQ(host.writes_ > 1, c.f.splitWrites != 0);
        EXPECT_EQ(host.unknownLengthSeen_, c.f.unknownLength ? 1u : 0u);
    }
}

TEST(SimFaults, SequenceAndTransmissionErrorsAnswerInsteadOfTheCommand) {
    for (bool sequence : {true, false}) {
        FaultOptions f;
        (sequence ? f.sequenceError : f.transmissionError) = 1;
        SimHost host(WithFaults(f));
        host.Synchronize();  // unsequenced: never hit
        EXPECT_EQ(host.revision(), 4u);
        auto p = host.Call(kCmdPassThruOpen, {}, 10);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->Command, sequence ? kErrInvalidSequenceNumber : kErrReceiveTimeout);
        EXPECT_TRUE(p->Data.empty());
        // Looks at the device directly, since an error answer alone would not prove that the open
        // was skipped.
        EXPECT_FALSE(host.engine().device().isOpen());  // the command was not carried out
    }
}

TEST(SimFaults, DelayedAnswerReportsPendingAtRevision4Only) {
    for (uint32_t revision : {3u, 4u}) {
        SCOPED_TRACE(revision);
        FaultOptions f;
        f.delayMs = 700;
        DeviceOptions o = WithFaults(f);
        o.revision = revision;
        SimHost host(o);
        host.Synchronize();
        // Taken after Synchronize, so that statuses sent during that exchange are left out.
        const size_t pendingBefore = host.pendingSeen_;
        const uint64_t start = host.clock().NowUs();
        auto p = host.Call(kCmdPing, kPing, 1000);
        ASSERT_TRUE(p);
        EXPECT_GE(host.clock().NowUs() - start, 700000u);
        // With a status every 300 ms, a delay of 700 ms has room for two, at 300 and 600. Revision
        // 3 waits in silence.
        EXPECT_EQ(host.pendingSeen_ - pendingBefore, revision == 4 ? 2u : 0u);
    }
}

TEST(SimFaults, PendingStatusFormatsCarryTheRequest) {
    for (uint32_t format : {1u, 2u}) {
        SCOPED_TRACE(format);
        FaultOptions f;
        f.delayMs = 400;
        DeviceOptions o = WithFaults(f);
        o.pendingFormat = format;
        SimHost host(o);
        host.Synchronize();
        // Send and Drain are used because Call would swallow the pending status while it waits for
        // the answer.
        const uint16_t seq = host.Send(kCmdPing, kPing, 0x0777);
        // 310 ms lies just after the status at 300 and before the answer at 400, so exactly one
        // packet is there.
        host.AdvanceMs(310);
        auto packets = host.Drain();
        ASSERT_EQ(packets.size(), 1u);
        const CommandPacket& s = packets[0];
        EXPECT_EQ(s.Command, kStatusResponsePending);
        EXPECT_EQ(s.SequenceNumber, seq);
        ASSERT_EQ(s.Data.size(), format == 1 ? 12u : 18u);
        EXPECT_EQ(ReadBE32(s.Data.data()), format);
        EXPECT_EQ(ReadBE16(s.Data.data() + 4), seq);
        EXPECT_EQ(ReadBE16(s.Data.data() + 6), kCmdPing);
        if (format == 2) {
            // The low 12 bits are the completed share of the delay, with 4095 for all of it: 300
            // of 400 ms is 0.75, or about 3071. The upper four bits are masked off.
            EXPECT_NEAR(double(ReadBE16(s.Data.data() + 12) & 0x0FFF) / 4095, 300.0 / 400,
                        0.01);  // sent 300 ms into the 400
            // The time still to go, 400 - 300 = 100 ms.
            EXPECT_EQ(ReadBE32(s.Data.data() + 14), 100u);
        }
    }
}

TEST(SimFaults, SilentAfterNPackets) {
    FaultOptions f;
    f.silentAfter = 2;
    SimHost host(WithFaults(f));
    EXPECT_TRUE(host.Call(kCmdPing, kPing, 10));
    EXPECT_TRUE(host.Call(kCmdPing, kPing, 10));
    EXPECT_FALSE(host.Call(kCmdPing, kPing, 100));
}

// Outcomes of "one in three" drops over twenty pings: the same for a seed, different across seeds.
std::vector<bool> DropPattern(uint32_t seed) {
    FaultOptions f;
    f.dropResponse = 3;
    DeviceOptions o = WithFaults(f);
    o.seed = seed;
    SimHost host(o);
    std::vector<bool> answered;
    // Each ping gets a new sequence number from Call, so none of them is taken for a resend of the
    // one before.
    for (int i = 0; i < 20; ++i) answered.push_back(host.Call(kCmdPing, kPing, 5).has_value());
    return answered;
}

TEST(SimFaults, RatesAreReproducibleForASeed) {
    const std::vector<bool> a = DropPattern(7);
    EXPECT_EQ(a, DropPattern(7));
    EXPECT_NE(a, DropPattern(8));
    const size_t dropped = size_t(std::count(a.begin(), a.end(), false));
    // One in three of twenty is about 7; the limits accept 2 to 13, wide enough for chance but not
    // for a fault that hits nothing or nearly everything.
    EXPECT_GT(dropped, 1u);
    EXPECT_LT(dropped, 14u);
}

TEST(SimFaults, DroppedAnswerIsRecoveredByTheHostsResend) {
    FaultOptions f;
    f.dropResponse = 2;
    DeviceOptions o = WithFaults(f);
    SimHost host(o);
    host.Synchronize();
    // The library resends the same packet; the device answers the resend without running it again.
    const uint16_t seq = host.NextSequence();
    std::optional<CommandPacket> p;
    // The sequence number stays the same for each attempt, which is what marks it as a resend. If
    // half the answers are lost, ten losses in a row are about one case in 1024.
    for (int attempt = 0; attempt < 10 && !p; ++attempt) {
        host.Send(kCmdPassThruOpen, {}, seq);
        p = host.Await(seq, 500);
    }
    ASSERT_TRUE(p);
    // Status 0 is the proof that the open ran once: a second run would have found the device
    // already in use.
    EXPECT_EQ(p->Data, BE32s({0, kSimDeviceId}));
}

}  // namespace
}  // namespace qlq::sim::test
