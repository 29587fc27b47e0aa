// The device's vendor IOCTLs: the reformat's duration, the fleet logger's streamed values and the
// bus counters.
#include <gtest/gtest.h>

#include "qlq432/j2534_vendor.h"
#include "sim_host.h"

namespace qlq::sim::test {
namespace {

// These tests send vendor IOCTLs through SimHost and check the status and the layout of the
// answer. Ioctl puts the target first, either the device id or a channel id, then the IOCTL id and
// its payload. Behaviour that depends on time is tested by moving the clock with AdvanceMs and
// then collecting with Drain what the device sent meanwhile. Options are filled in before the host
// is constructed from them.
std::vector<uint8_t> Ioctl(uint32_t id, uint32_t ioctlId, const std::vector<uint8_t>& payload = {}) {
    return Concat(BE32s({id, ioctlId}), payload);
}

TEST(SimUserData, ReformatTakesItsTimeWithPendingStatusesAtRevisionFour) {
    DeviceOptions o;
    o.reformatMs = 2000;
    SimHost host(o);
    host.Open();
    // Stores item 1 with three bytes, so that the last check can show the reformat removed it.
    host.CallStatus(kCmdPassThruIoctl,
                    Ioctl(kSimDeviceId, HBX_IOCTL_WRITE_USER_DATA_ITEM, Concat(BE32s({1, 3}), {1, 2, 3})));
    // Send returns without waiting for the answer, which lets the loop below count the pending
    // statuses itself.
    const uint16_t sequence =
        host.Send(kCmdPassThruIoctl, Ioctl(kSimDeviceId, HBX_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA),
                  host.NextSequence());
    size_t pending = 0;
    uint64_t elapsedMs = 0;
    std::optional<CommandPacket> answer;
    // The step is added after the round that finds the answer too, so elapsedMs is the full time
    // advanced: an answer in the 200th round gives 2000.
    for (; !answer && elapsedMs < 3000; elapsedMs += 10) {
        host.AdvanceMs(10);
        for (CommandPacket& p : host.Drain()) {
            // Pending statuses are told apart by command alone. The final answer is matched on the
            // low 15 bits of its sequence number, so a set top bit does not matter.
            if (p.Command == kStatusResponsePending)
                ++pending;
            else if ((p.SequenceNumber & 0x7FFF) == sequence)
                answer = p;
        }
    }
    ASSERT_TRUE(answer);
    EXPECT_EQ(0u, ReadBE32(answer->Data.data()));
    EXPECT_GE(elapsedMs, 2000u);
    EXPECT_GE(pending, 5u);
    // The item stored before the reformat is gone, so asking for its size fails.
    EXPECT_EQ(uint32_t(ERR_FAILED),
              host.CallStatus(kCmdPassThruIoctl,
                              Ioctl(kSimDeviceId, HBX_IOCTL_GET_USER_DATA_ITEM_SIZE, BE32s({1}))));
}

TEST(SimFleetLogger, StreamsOneValuePerPidAtTheIntervalWhileOn) {
    DeviceOptions o;
    o.fleetIntervalMs = 100;
    SimHost host(o);
    host.Open();
    // Fourteen words make 56 bytes, and the text with its zero adds four, for a request of 60
    // bytes.
    std::vector<uint32_t> pid(14, 0);
    pid[0] = 1;
    pid[1] = 0x0C;
    std::vector<uint8_t> request;
    for (uint32_t w : pid) AppendBE32(request, w);
    request.insert(request.end(), {'R', 'P', 'M', 0});
    ASSERT_EQ(0u,
              host.CallStatus(kCmdPassThruIoctl, Ioctl(kSimDeviceId, OV_IOCTL_FLEETLOGGER_ADD_PID, request)));
    CommandPacket keys;
    ASSERT_EQ(0u, host.CallStatus(kCmdPassThruIoctl,
                                  Ioctl(kSimDeviceId, OV_IOCTL_FLEETLOGGER_GET_PID_KEY_LIST), &keys));
    ASSERT_EQ(12u, keys.Data.size());
    // The answer is three words with the status first and the key last. The key is read from the
    // device instead of assumed, and the streamed values must carry it.
    const uint32_t key = ReadBE32(keys.Data.data() + 8);

    ASSERT_EQ(0u, host.CallStatus(kCmdPassThruIoctl,
                                  Ioctl(kSimDeviceId, OV_IOCTL_FLEETLOGGER_START_DATA_STREAMING)));
    host.AdvanceMs(1000);
    size_t values = 0;
    for (const CommandPacket& p : host.Drain()) {
        if (p.Command != kCmdFleetLoggerPidValue)
            continue;
        ++values;
        // Streamed values answer no request, so the low 15 bits of their sequence number are zero.
        EXPECT_EQ(0, p.SequenceNumber & 0x7FFF);
        ASSERT_EQ(12u, p.Data.size());
        EXPECT_EQ(key, ReadBE32(p.Data.data()));
        // The value is signed, and 700000 stands for 700 rpm.
        EXPECT_GE(int32_t(ReadBE32(p.Data.data() + 8)), 700000);  // rpm times 1000
    }
    // 1000 ms at one value per 100 ms gives ten; one either way is allowed for where the interval
    // starts.
    EXPECT_GE(values, 9u);
    EXPECT_LE(values, 11u);
    ASSERT_EQ(0u, host.CallStatus(kCmdPassThruIoctl,
                                  Ioctl(kSimDeviceId, OV_IOCTL_FLEETLOGGER_STOP_DATA_STREAMING)));
    // Five more values would fall into these 500 ms if streaming were still on.
    host.AdvanceMs(500);
    for (const CommandPacket& p : host.Drain()) EXPECT_NE(kCmdFleetLoggerPidValue, p.Command);
}

TEST(SimBusStatistics, CanCountersFollowTheFramesSent) {
    SimHost host;
    host.Open();
    const uint32_t channel = host.Connect(CAN, 0, 500000);
    std::vector<SimMsg> frames(3, Msg(CAN, Concat(CanId(0x321), {1, 2})));
    EXPECT_EQ(0u, host.Write(channel, frames, 1000, 0).first);
    // Three short frames take well under 1 ms at 500 kbit/s, so they are on the bus before the
    // counters are read.
    host.AdvanceMs(10);
    CommandPacket p;
    ASSERT_EQ(0u, host.CallStatus(kCmdPassThruIoctl, Ioctl(channel, HBX_IOCTL_GET_CAN_STATS), &p));
    ASSERT_EQ(40u, p.Data.size());
    // Byte 24 is the seventh of the ten words, counting the status.
    EXPECT_EQ(3u, ReadBE32(p.Data.data() + 24));  // numCANMessagesTransmittedTotal
    // Counters of another protocol are refused as an unknown IOCTL for this channel, not answered
    // with zeros.
    EXPECT_EQ(uint32_t(ERR_INVALID_IOCTL_ID),
              host.CallStatus(kCmdPassThruIoctl, Ioctl(channel, HBX_IOCTL_GET_J1850_VPW_STATS)));
    // The same IOCTL worked on the CAN channel, so here the error is about channel 99, which was
    // never connected.
    EXPECT_EQ(uint32_t(ERR_INVALID_CHANNEL_ID),
              host.CallStatus(kCmdPassThruIoctl, Ioctl(99, HBX_IOCTL_GET_CAN_STATS)));
}

TEST(SimBusStatistics, VpwAnswersInTheConfiguredRevision) {
    for (uint32_t revision : {1u, 2u}) {
        DeviceOptions o;
        o.vpwStatsRevision = revision;
        SimHost host(o);
        host.Open();
        const uint32_t channel = host.Connect(J1850VPW, 0, 10400);
        CommandPacket p;
        ASSERT_EQ(0u, host.CallStatus(kCmdPassThruIoctl, Ioctl(channel, HBX_IOCTL_GET_J1850_VPW_STATS), &p));
        // The revision follows the status word, which lets a reader tell the layouts apart.
        EXPECT_EQ(revision, ReadBE32(p.Data.data() + 4));
        // Revision 2 is one 32-bit word longer.
        EXPECT_EQ(revision == 1 ? 112u : 116u, p.Data.size());
    }
}

}  // namespace
}  // namespace qlq::sim::test
