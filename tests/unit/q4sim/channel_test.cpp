// Channels on the simulated bus: connect checks, filters, reads, writes, loopback, periodic
// messages, configuration and the device-level voltages.
#include <gtest/gtest.h>

#include "q4sim/vehicle/protocol_rules.h"
#include "sim_host.h"

namespace qlq::sim::test {
namespace {

struct ConnectCase {
    uint32_t protocol;
    uint32_t flags;
    uint32_t baud;
    uint32_t status;
};

TEST(SimChannels, ConnectChecksProtocolFlagsAndBaudRate) {
    // Each refused row differs from an acceptable one in a single respect. SCI_A_ENGINE is a known
    // protocol and gets ERR_NOT_SUPPORTED, unlike the unknown numbers 0x00 and 0x99. 500000 baud
    // is fine for CAN but not for J1850VPW, and ISO9141_NO_CHECKSUM is a valid flag only where the
    // protocol has that checksum.
    const ConnectCase cases[] = {
        {J1850VPW, 0, 10400, STATUS_NOERROR},
        {J1850PWM, 0, 41600, STATUS_NOERROR},
        {ISO9141, ISO9141_NO_CHECKSUM, 10400, STATUS_NOERROR},
        {ISO14230, 0, 10400, STATUS_NOERROR},
        {CAN, CAN_29BIT_ID | CAN_ID_BOTH, 250000, STATUS_NOERROR},
        {ISO15765, 0, 500000, STATUS_NOERROR},
        {0x00, 0, 500000, ERR_INVALID_PROTOCOL_ID},
        {0x99, 0, 500000, ERR_INVALID_PROTOCOL_ID},
        {SCI_A_ENGINE, 0, 7812, ERR_NOT_SUPPORTED},
        {CAN, 0, 123456, ERR_INVALID_BAUDRATE},
        {J1850VPW, 0, 500000, ERR_INVALID_BAUDRATE},
        {CAN, ISO9141_NO_CHECKSUM, 500000, ERR_INVALID_FLAGS},
        {J1850PWM, CAN_29BIT_ID, 41600, ERR_INVALID_FLAGS},
    };
    for (const ConnectCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "protocol " << c.protocol << " baud " << c.baud);
        // A new host for each row, because a channel left open would turn the next row of the same
        // protocol into ERR_CHANNEL_IN_USE.
        SimHost host;
        host.Open();
        uint32_t status = 0;
        host.Connect(c.protocol, c.flags, c.baud, &status);
        EXPECT_EQ(status, c.status);
    }
}

TEST(SimChannels, SecondChannelOfAProtocolOrOfTheKLineIsInUse) {
    SimHost host;
    host.Open();
    uint32_t status = 0;
    const uint32_t can = host.Connect(CAN, 0, 500000, &status);
    ASSERT_EQ(status, 0u);
    host.Connect(CAN, 0, 500000, &status);
    EXPECT_EQ(status, uint32_t(ERR_CHANNEL_IN_USE));
    host.Connect(ISO15765, 0, 500000, &status);  // shares the CAN bus, which J2534 allows
    EXPECT_EQ(status, 0u);
    // ISO9141 and ISO14230 both run on the K-line, so whichever connects first keeps the other
    // out, although the protocols differ.
    host.Connect(ISO9141, 0, 10400, &status);
    EXPECT_EQ(status, 0u);
    host.Connect(ISO14230, 0, 10400, &status);
    EXPECT_EQ(status, uint32_t(ERR_CHANNEL_IN_USE));
    EXPECT_EQ(host.CallStatus(kCmdPassThruDisconnect, BE32s({can})), 0u);
    // The first disconnect made the id invalid and released the protocol, which lets the CAN
    // connect below succeed again.
    EXPECT_EQ(host.CallStatus(kCmdPassThruDisconnect, BE32s({can})), uint32_t(ERR_INVALID_CHANNEL_ID));
    host.Connect(CAN, 0, 500000, &status);
    EXPECT_EQ(status, 0u);
}

// Two channels on one bus: what one writes, the other receives through its filters.
class CanPair : public testing::Test {
  protected:
    void SetUp() override {
        host.Open();
        tx = host.Connect(CAN, 0, 500000);
        rx = host.Connect(ISO15765, 0, 500000);
    }
    SimHost host;
    uint32_t tx = 0;
    uint32_t rx = 0;
};

TEST_F(CanPair, CanChannelReceivesNothingWithoutAPassFilterAndBlockWins) {
    SimHost h;
    h.Open();
    const uint32_t a = h.Connect(CAN, 0, 500000);
    const uint32_t b = h.Connect(ISO15765, 0, 500000);
    // ISO15765 channel b sends single frames to 0x123; CAN channel a listens.
    const SimMsg frame = Msg(ISO15765, Concat(CanId(0x123), {0x11, 0x22}));
    // The write does not wait for completion, so the simulated clock is moved on by 5 ms to let
    // the frame cross the bus before the channel is read.
    auto send = [&] {
        EXPECT_EQ(h.Write(b, {frame}, 0, 0).first, 0u);
        h.AdvanceMs(5);
    };
    send();
    EXPECT_EQ(h.Read(a, 10, 0).status, uint32_t(ERR_BUFFER_EMPTY));

    // All mask bits are set, so the four identifier bytes must match exactly; the data bytes after
    // them are not compared.
    const SimMsg mask = Msg(CAN, CanId(0xFFFFFFFF));
    ASSERT_EQ(h.StartFilter(a, PASS_FILTER, mask, Msg(CAN, CanId(0x123))), 0u);
    send();
    ReadResult r = h.Read(a, 10, 0);
    // Exactly one message: the frame sent before the filter existed was dropped on arrival, not
    // kept for later.
    ASSERT_EQ(r.msgs.size(), 1u);
    // 0x02 is the ISO-TP single-frame header for two payload bytes, which the ISO15765 side adds.
    EXPECT_EQ(r.msgs[0].data, Concat(CanId(0x123), {0x02, 0x11, 0x22}));  // raw CAN: the PCI byte is data
    EXPECT_GT(r.msgs[0].Timestamp, 0u);

    // The pass filter stays active, so the same frame now matches both filters and the block
    // filter decides.
    ASSERT_EQ(h.StartFilter(a, BLOCK_FILTER, mask, Msg(CAN, CanId(0x123))), 0u);
    send();
    EXPECT_EQ(h.Read(a, 10, 0).status, uint32_t(ERR_BUFFER_EMPTY));
}

TEST_F(CanPair, Iso15765IsSilentWithoutAFlowControlFilter) {
    // The ECU answers OBD requests on 0x7E8; without a flow-control filter nothing arrives.
    EXPECT_EQ(host.Write(rx, {Msg(ISO15765, Concat(CanId(0x7DF), {0x01, 0x0C}))}, 0, 0).first, 0u);
    host.AdvanceMs(50);
    EXPECT_EQ(host.Read(rx, 10, 0).status, uint32_t(ERR_BUFFER_EMPTY));

    ASSERT_EQ(host.StartEcuFlowControl(rx), 0u);
    EXPECT_EQ(host.Write(rx, {Msg(ISO15765, Concat(CanId(0x7DF), {0x01, 0x0C}))}, 0, 0).first, 0u);
    auto msgs = host.ReadAll(rx, 1, 100);
    ASSERT_EQ(msgs.size(), 1u);
    // Four identifier bytes, 0x41 (service 0x01 + 0x40), the echoed 0x0C and two value bytes. The
    // comparison below stops after six bytes because the value is up to the simulated ECU.
    ASSERT_EQ(msgs[0].data.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(msgs[0].data.begin(), msgs[0].data.begin() + 6),
              Concat(CanId(0x7E8), {0x41, 0x0C}));
}

TEST_F(CanPair, FilterLimitsUniquenessAndStop) {
    const SimMsg fc = Msg(ISO15765, CanId(0x7E0));
    const SimMsg mask = Msg(ISO15765, CanId(0xFFFFFFFF));
    uint32_t id = 0;
    // The filter id is kept for the stop calls at the end. This is the one filter on rx that must
    // succeed; the later attempts there are refused.
    ASSERT_EQ(host.StartFilter(rx, FLOW_CONTROL_FILTER, mask, Msg(ISO15765, CanId(0x7E8)), &fc, &id), 0u);
    // The same flow-control identifier or the same pattern again is not unique.
    EXPECT_EQ(host.StartFilter(rx, FLOW_CONTROL_FILTER, mask, Msg(ISO15765, CanId(0x7E9)), &fc),
              uint32_t(ERR_NOT_UNIQUE));
    // A new flow-control identifier does not help while the pattern is still 0x7E8: each of the
    // two has to be unique on its own.
    const SimMsg fc2 = Msg(ISO15765, CanId(0x7E1));
    EXPECT_EQ(host.StartFilter(rx, FLOW_CONTROL_FILTER, mask, Msg(ISO15765, CanId(0x7E8)), &fc2),
              uint32_t(ERR_NOT_UNIQUE));
    // Flow control exists only on ISO15765; mask and pattern must have one length.
    const SimMsg canFc = Msg(CAN, CanId(0x7E0));
    EXPECT_EQ(host.StartFilter(tx, FLOW_CONTROL_FILTER, Msg(CAN, CanId(0xFFFFFFFF)), Msg(CAN, CanId(0x7E8)),
                               &canFc),
              uint32_t(ERR_INVALID_MSG));
    EXPECT_EQ(host.StartFilter(tx, PASS_FILTER, Msg(CAN, {0xFF}), Msg(CAN, {0x00, 0x00})),
              uint32_t(ERR_INVALID_MSG));
    EXPECT_EQ(host.StartFilter(tx, PASS_FILTER, Msg(ISO15765, {0xFF}), Msg(ISO15765, {0x00})),
              uint32_t(ERR_MSG_PROTOCOL_ID));
    // The full number of filters still fits after the refused attempts on tx, so a refusal takes
    // no slot. The flow-control filter on rx does not count either, since the limit is per
    // channel.
    for (uint32_t i = 0; i < kMaxFiltersPerChannel; ++i)
        ASSERT_EQ(host.StartFilter(tx, PASS_FILTER, Msg(CAN, {0xFF}), Msg(CAN, {uint8_t(i)})), 0u);
    EXPECT_EQ(host.StartFilter(tx, PASS_FILTER, Msg(CAN, {0xFF}), Msg(CAN, {0x55})),
              uint32_t(ERR_EXCEEDED_LIMIT));

    EXPECT_EQ(host.CallStatus(kCmdPassThruStopMsgFilter, BE32s({rx, id})), 0u);
    // The id ceases to exist with the first stop, so stopping is not repeatable.
    EXPECT_EQ(host.CallStatus(kCmdPassThruStopMsgFilter, BE32s({rx, id})), uint32_t(ERR_INVALID_FILTER_ID));
}

TEST_F(CanPair, ReadWaitsForItsTimeOut) {
    // A mask of zero ignores every identifier bit, so all frames with a full identifier pass.
    ASSERT_EQ(host.StartFilter(tx, PASS_FILTER, Msg(CAN, CanId(0)), Msg(CAN, CanId(0))), 0u);
    // Nothing queued, no time-out: empty at once.
    EXPECT_EQ(host.Read(tx, 1, 0).status, uint32_t(ERR_BUFFER_EMPTY));
    // A read of two with one message arriving: ERR_TIMEOUT with that one, after the time-out.
    ASSERT_EQ(host.Write(rx, {Msg(ISO15765, Concat(CanId(0x100), {0x01}))}, 0, 0).first, 0u);
    // Times are simulated microseconds, so the 200 ms time-out has to show up as at least 200000.
    const uint64_t start = host.clock().NowUs();
    ReadResult r = host.Read(tx, 2, 200);
    EXPECT_EQ(r.status, uint32_t(ERR_TIMEOUT));
    EXPECT_EQ(r.msgs.size(), 1u);
    EXPECT_GE(host.clock().NowUs() - start, 200000u);
    // A read that gets what it asked for answers as soon as the message is there: another node
    // sends a frame 30 ms into the read.
    Lifetime life = MakeLifetime();
    Bus& bus = host.engine().vehicle().BusFor(BusKind::kCan);
    host.engine().scheduler().After(30000, life, [&] {
        bus.Transmit(nullptr, BusFrame{Concat(CanId(0x100), {0x02}), false}, life, nullptr);
    });
    const uint64_t readStart = host.clock().NowUs();
    // The request is sent by hand instead of through host.Read(), so that the test can look at the
    // device while the read is still pending.
    const uint16_t seq =
        host.Send(kCmdPassThruReadMsgs, Concat(BE32s({tx, 1, 5000, 0}), {1}), host.NextSequence());
    host.AdvanceMs(20);
    // 20 ms into the read the frame is still 10 ms away, so an answer now would mean that the read
    // did not wait.
    EXPECT_TRUE(host.Drain().empty());
    auto p = host.Await(seq, 50);
    ASSERT_TRUE(p);
    ReadResult late;
    host.ParseRead(p->Data, late);
    EXPECT_EQ(late.status, 0u);
    EXPECT_EQ(late.msgs.size(), 1u);
    // The answer has to come with the frame at about 30 ms, far from the 5000 ms time-out; 40 ms
    // leaves a margin for the steps in which the clock moves.
    EXPECT_LT(host.clock().NowUs() - readStart, 40000u);
}

TEST_F(CanPair, LoopbackEchoesWrittenMessagesAsTxMsgType) {
    ASSERT_EQ(host.SetConfig(tx, LOOPBACK, 1), 0u);
    // The last argument asks for completion, so the echo is already queued when the read without
    // time-out comes. The channel has no pass filter, which shows that echoes do not need one.
    ASSERT_EQ(host.Write(tx, {Msg(CAN, Concat(CanId(0x321), {1, 2, 3}))}, 100, 1).first, 0u);
    ReadResult r = host.Read(tx, 1, 0);
    ASSERT_EQ(r.msgs.size(), 1u);
    EXPECT_EQ(r.msgs[0].RxStatus, uint32_t(TX_MSG_TYPE));
    EXPECT_EQ(r.msgs[0].data, Concat(CanId(0x321), {1, 2, 3}));
}

TEST_F(CanPair, WaitForTransmissionTakesTheBusTime) {
    // 400 eight-byte frames at 500 kbit/s: about 0.1 s, that is some 4,000 frames a second.
    std::vector<SimMsg> msgs(200, Msg(CAN, Concat(CanId(0x200), {1, 2, 3, 4, 5, 6, 7, 8})));
    const uint64_t start = host.clock().NowUs();
    auto [status, written] = host.Write(tx, msgs, 1000, 1);
    auto [status2, written2] = host.Write(tx, msgs, 1000, 1);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(status2, 0u);
    EXPECT_EQ(written + written2, 400u);
    const uint64_t elapsed = host.clock().NowUs() - start;
    EXPECT_GT(elapsed, 90000u);
    EXPECT_LT(elapsed, 120000u);
}

TEST(SimChannelQueues, SlowTransmitWithWaitReportsPendingAtRevision4) {
    SimHost host;
    host.Open();
    const uint32_t ch = host.Connect(ISO9141, 0, 10400);
    // Eight bytes with checksum and 5 ms between bytes: about 43 ms a message on the K-line.
    std::vector<SimMsg> msgs(20, Msg(ISO9141, {0x68, 0x6A, 0xF1, 0x01, 0x00, 0x00, 0x00}));
    // The counter keeps running over the life of the host, so only the difference belongs to this
    // write.
    const size_t before = host.pendingSeen_;
    const uint64_t start = host.clock().NowUs();
    auto [status, written] = host.Write(ch, msgs, 5000, 1, 6000);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(written, 20u);
    const uint64_t elapsed = host.clock().NowUs() - start;
    // Eight bytes of 10 bits at 10400 baud take 7.7 ms and seven gaps of 5 ms add 35 ms, so 20
    // messages need about 854 ms.
    EXPECT_GT(elapsed, 800000u);
    // One pending report for every full 300 ms: 854 / 300 is cut to 2. A device that stayed silent
    // or reported more often would fail here.
    EXPECT_EQ(host.pendingSeen_ - before, size_t(elapsed / 300000));
}

// Clearing the transmit queue while a frame is on the bus: the write waiting for completion counts
// only the messages that went out.
TEST(SimChannelQueues, ClearTxBufferCancelsQueuedMessagesOnly) {
    SimHost host;
    host.Open();
    const uint32_t ch = host.Connect(ISO9141, 0, 10400);
    std::vector<SimMsg> msgs(5, Msg(ISO9141, {0x68, 0x6A, 0xF1, 0x01, 0x00}));
    auto [status, queued] = host.Write(ch, msgs, 0, 0);
    ASSERT_EQ(status, 0u);
    ASSERT_EQ(queued, 5u);
    // Six bytes with the checksum and five gaps take about 31 ms, so after 10 ms the first message
    // is still in progress and cannot be cleared.
    host.AdvanceMs(10);  // the first message is on the K-line now
    ASSERT_EQ(host.CallStatus(kCmdPassThruIoctl, BE32s({ch, CLEAR_TX_BUFFER})), 0u);
    // Loopback is switched on only now, yet the frame in progress is echoed as well, because the
    // echo arises when a frame completes.
    ASSERT_EQ(host.SetConfig(ch, LOOPBACK, 1), 0u);
    // The next write with completion waits behind nothing but the frame in progress.
    auto [status2, sent] = host.Write(ch, {msgs[0]}, 1000, 1);
    EXPECT_EQ(status2, 0u);
    EXPECT_EQ(sent, 1u);
    // Two echoes, the frame that was in progress and the new one: the four cleared never went out.
    EXPECT_EQ(host.Read(ch, 10, 0).msgs.size(), 2u);
}

TEST(SimChannelQueues, FullTransmitQueueAndOverflowingReceiveQueue) {
    DeviceOptions o;
    // The small queues make both limits reachable: four waiting messages for transmission and
    // three for reception.
    o.txQueueCapacity = 4;
    o.rxQueueCapacity = 3;
    SimHost host(o);
    host.Open();
    const uint32_t a = host.Connect(CAN, 0, 500000);
    const uint32_t b = host.Connect(ISO15765, 0, 500000);
    ASSERT_EQ(host.StartFilter(a, PASS_FILTER, Msg(CAN, CanId(0)), Msg(CAN, CanId(0))), 0u);
    std::vector<SimMsg> six(6, Msg(CAN, Concat(CanId(0x10), {1})));
    // Without a time-out the device takes what fits and reports it: 4 of 6 with ERR_BUFFER_FULL.
    // The count is valid even though the status is an error.
    auto [status, written] = host.Write(a, six, 0, 0);
    EXPECT_EQ(status, uint32_t(ERR_BUFFER_FULL));
    EXPECT_EQ(written, 4u);
    // With a time-out the device waits for room instead.
    auto [status2, written2] = host.Write(a, six, 500, 0);
    EXPECT_EQ(status2, 0u);
    EXPECT_EQ(written2, 6u);

    // Five frames meet a receive queue of three.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(host.Write(b, {Msg(ISO15765, Concat(CanId(0x11), {uint8_t(i)}))}, 0, 0).first, 0u);
    host.AdvanceMs(10);
    ReadResult r = host.Read(a, 10, 0);
    // The three messages that fitted are delivered together with the overflow status. The read
    // after this one reports an empty buffer, so the overflow is told only once.
    EXPECT_EQ(r.status, uint32_t(ERR_BUFFER_OVERFLOW));
    EXPECT_EQ(r.msgs.size(), 3u);
    EXPECT_EQ(host.Read(a, 10, 0).status, uint32_t(ERR_BUFFER_EMPTY));
}

TEST_F(CanPair, PeriodicMessagesGoOutAtTheirInterval) {
    ASSERT_EQ(host.StartFilter(tx, PASS_FILTER, Msg(CAN, CanId(0xFFFFFFFF)), Msg(CAN, CanId(0x7E0))), 0u);
    // The request is the channel and the interval in milliseconds, followed by the encoded
    // message.
    std::vector<uint8_t> req = BE32s({rx, 100});
    EncodeWireMessage(Msg(ISO15765, Concat(CanId(0x7E0), {0x3E, 0x80})), 0, req);
    CommandPacket p;
    ASSERT_EQ(host.CallStatus(kCmdPassThruStartPeriodicMsg, req, &p), 0u);
    // The message id follows the 4-byte status in the answer.
    const uint32_t msgId = ReadBE32(p.Data.data() + 4);
    host.AdvanceMs(1000);
    ReadResult r = host.Read(tx, 100, 0);
    // 1000 ms at 100 ms each give 10 messages, or 11 if both ends of the span count.
    EXPECT_GE(r.msgs.size(), 10u);
    EXPECT_LE(r.msgs.size(), 11u);
    if (r.msgs.size() >= 2) {
        EXPECT_NEAR(double(r.msgs[1].Timestamp - r.msgs[0].Timestamp), 100000.0, 1000.0);
    }
    EXPECT_EQ(host.CallStatus(kCmdPassThruStopPeriodicMsg, BE32s({rx, msgId})), 0u);
    host.AdvanceMs(300);
    host.Read(tx, 100, 0);
    EXPECT_EQ(host.Read(tx, 100, 0).status, uint32_t(ERR_BUFFER_EMPTY));

    // 4 ms lies just below the 5 ms that J2534 sets as the shortest interval.
    req = BE32s({rx, 4});
    EncodeWireMessage(Msg(ISO15765, Concat(CanId(0x7E0), {0x3E})), 0, req);
    EXPECT_EQ(host.CallStatus(kCmdPassThruStartPeriodicMsg, req), uint32_t(ERR_INVALID_TIME_INTERVAL));
    // All slots are available here, so neither the stopped message nor the refused one occupies
    // any.
    for (uint32_t i = 0; i < kMaxPeriodicPerChannel; ++i) {
        req = BE32s({rx, 1000});
        EncodeWireMessage(Msg(ISO15765, Concat(CanId(0x700 + i), {0x3E})), 0, req);
        ASSERT_EQ(host.CallStatus(kCmdPassThruStartPeriodicMsg, req), 0u);
    }
    // req is still the last message accepted in the loop, so only the limit can be the reason for
    // this refusal.
    EXPECT_EQ(host.CallStatus(kCmdPassThruStartPeriodicMsg, req), uint32_t(ERR_EXCEEDED_LIMIT));
}

struct ConfigCase {
    uint32_t protocol;
    uint32_t parameter;
    uint32_t value;
    uint32_t status;
};

TEST(SimConfig, SetConfigJudgesParameterPerProtocol) {
    // The statuses separate two faults: a parameter that the protocol does not have gives
    // ERR_NOT_SUPPORTED, and a known one with a bad value gives ERR_INVALID_IOCTL_VALUE. For
    // ISO15765_STMIN, 0xF3 is in the range 0xF1 to 0xF9 for steps of 100 us, while 0x90 is a
    // reserved value.
    const ConfigCase cases[] = {
        {CAN, DATA_RATE, 250000, STATUS_NOERROR},
        {CAN, DATA_RATE, 12345, ERR_INVALID_IOCTL_VALUE},
        {CAN, LOOPBACK, 2, ERR_INVALID_IOCTL_VALUE},
        {CAN, P1_MAX, 10, ERR_NOT_SUPPORTED},
        {CAN, BIT_SAMPLE_POINT, 87, STATUS_NOERROR},
        {ISO15765, ISO15765_BS, 8, STATUS_NOERROR},
        {ISO15765, ISO15765_STMIN, 0xF3, STATUS_NOERROR},
        {ISO15765, ISO15765_STMIN, 0x90, ERR_INVALID_IOCTL_VALUE},
        {ISO15765, STMIN_TX, 0xFFFF, STATUS_NOERROR},
        {ISO15765, ISO15765_WFT_MAX, 3, STATUS_NOERROR},
        {ISO9141, P4_MIN, 0, STATUS_NOERROR},
        {ISO9141, PARITY, 3, ERR_INVALID_IOCTL_VALUE},
        {ISO14230, TIDLE, 400, STATUS_NOERROR},
        {ISO14230, FIVE_BAUD_MOD, 2, STATUS_NOERROR},
        {ISO14230, T1_MAX, 20, ERR_NOT_SUPPORTED},
        {J1850PWM, NODE_ADDRESS, 0x12, STATUS_NOERROR},
        {J1850PWM, NETWORK_LINE, 3, ERR_INVALID_IOCTL_VALUE},
        {J1850VPW, NODE_ADDRESS, 0x12, ERR_NOT_SUPPORTED},
        {CAN, 0x99, 0, ERR_NOT_SUPPORTED},
    };
    for (const ConfigCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "protocol " << c.protocol << " parameter " << c.parameter);
        SimHost host;
        host.Open();
        // Connect must succeed before a parameter can be judged, so each protocol gets a baud rate
        // it accepts.
        const uint32_t baud = IsCanProtocol(c.protocol) ? 500000 : c.protocol == J1850PWM ? 41600 : 10400;
        const uint32_t ch = host.Connect(c.protocol, 0, baud);
        EXPECT_EQ(host.SetConfig(ch, c.parameter, c.value), c.status);
        // Only accepted values are read back; a refused one leaves nothing to compare.
        if (c.status != STATUS_NOERROR)
            continue;
        CommandPacket p;
        ASSERT_EQ(host.CallStatus(kCmdPassThruIoctl, BE32s({ch, GET_CONFIG, 1, c.parameter}), &p), 0u);
        // The answer is the status 0, the number of parameters, then the pair of parameter and
        // value.
        EXPECT_EQ(p.Data, BE32s({0, 1, c.parameter, c.value}));
    }
}

struct VoltageCase {
    uint32_t pin;
    uint32_t voltage;
    uint32_t status;
};

TEST(SimDeviceIoctls, BatteryAndProgrammingVoltage) {
    DeviceOptions o;
    o.batteryMv = 13800;
    SimHost host(o);
    host.Open();
    CommandPacket p;
    ASSERT_EQ(host.CallStatus(kCmdPassThruIoctl, BE32s({kSimDeviceId, READ_VBATT}), &p), 0u);
    // Offset 4 skips the status word; the battery option comes back unchanged in millivolts.
    EXPECT_EQ(ReadBE32(p.Data.data() + 4), 13800u);
    EXPECT_EQ(host.CallStatus(kCmdPassThruIoctl, BE32s({7, READ_VBATT})), uint32_t(ERR_INVALID_DEVICE_ID));

    // The rows run in order on one host and build on each other: pin 12 must be switched on before
    // pin 6 is refused, and off again before pin 15 can be grounded. 4999 and 20001 lie one step
    // outside the range of 5000 to 20000 mV, and pin 15 takes a short to ground but no voltage.
    const VoltageCase cases[] = {
        {2, 12000, ERR_PIN_INVALID},
        {15, 12000, ERR_PIN_INVALID},
        {6, 4999, ERR_EXCEEDED_LIMIT},
        {6, 20001, ERR_EXCEEDED_LIMIT},
        {12, SHORT_TO_GROUND, ERR_PIN_INVALID},
        {12, 18000, STATUS_NOERROR},
        {6, 12000, ERR_PIN_INVALID},  // pin 12 is in use
        {12, VOLTAGE_OFF, STATUS_NOERROR},
        {15, SHORT_TO_GROUND, STATUS_NOERROR},
    };
    // Kept across the rows, because a refused request must leave the earlier voltage in place.
    uint32_t expectedMv = 0;
    for (const VoltageCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "pin " << c.pin << " voltage " << c.voltage);
        EXPECT_EQ(host.CallStatus(kCmdPassThruSetProgrammingVoltage, BE32s({kSimDeviceId, c.pin, c.voltage})),
                  c.status);
        // SHORT_TO_GROUND and VOLTAGE_OFF are the two highest 32-bit values, 0xFFFFFFFE and
        // 0xFFFFFFFF, and no voltages; after either, the pin reads 0 mV.
        if (c.status == STATUS_NOERROR)
            expectedMv = c.voltage < 0xFFFFFFFE ? c.voltage : 0;
        ASSERT_EQ(host.CallStatus(kCmdPassThruIoctl, BE32s({kSimDeviceId, READ_PROG_VOLTAGE}), &p), 0u);
        EXPECT_EQ(ReadBE32(p.Data.data() + 4), expectedMv);
    }
}

TEST(SimDeviceIoctls, ClearIoctlsAndFunctionalTable) {
    SimHost host;
    host.Open();
    const uint32_t can = host.Connect(CAN, 0, 500000);
    const uint32_t pwm = host.Connect(J1850PWM, 0, 41600);
    EXPECT_EQ(host.SetConfig(can, LOOPBACK, 1), 0u);
    // Waiting for completion makes sure that the echo is in the receive queue before it is
    // cleared; otherwise the empty read below would prove nothing.
    ASSERT_EQ(host.Write(can, {Msg(CAN, Concat(CanId(0x1), {1}))}, 100, 1).first, 0u);
    ASSERT_EQ(host.CallStatus(kCmdPassThruIoctl, BE32s({can, CLEAR_RX_BUFFER})), 0u);
    EXPECT_EQ(host.Read(can, 1, 0).status, uint32_t(ERR_BUFFER_EMPTY));
    // The lookup table belongs to J1850PWM, so on a CAN channel the ioctl itself is invalid, not
    // just its value.
    EXPECT_EQ(host.CallStatus(kCmdPassThruIoctl, BE32s({can, CLEAR_FUNCT_MSG_LOOKUP_TABLE})),
              uint32_t(ERR_INVALID_IOCTL_ID));
    EXPECT_EQ(host.CallStatus(kCmdPassThruIoctl, BE32s({can, 0x06})), uint32_t(ERR_INVALID_IOCTL_ID));
    EXPECT_EQ(host.CallStatus(kCmdPassThruIoctl, BE32s({99, CLEAR_TX_BUFFER})),
              uint32_t(ERR_INVALID_CHANNEL_ID));
    // A count of zero entries is refused as a bad value, not taken as an addition of nothing.
    EXPECT_EQ(host.CallStatus(kCmdPassThruIoctl, Concat(BE32s({pwm, ADD_TO_FUNCT_MSG_LOOKUP_TABLE, 0}), {})),
              uint32_t(ERR_INVALID_IOCTL_VALUE));
    // One more than the 32 entries J2534 provides for. All 33 bytes are supplied, so the request
    // is complete and only its count is at fault.
    std::vector<uint8_t> many = BE32s({pwm, ADD_TO_FUNCT_MSG_LOOKUP_TABLE, 33});
    for (int i = 0; i < 33; ++i) many.push_back(uint8_t(i));
    EXPECT_EQ(host.CallStatus(kCmdPassThruIoctl, many), uint32_t(ERR_EXCEEDED_LIMIT));
}

}  // namespace
}  // namespace qlq::sim::test
