// The device's half of the byte protocol: discovery, synchronisation, device information, PING,
// error codes, resends and robustness against noise.
#include <gtest/gtest.h>

#include <random>

#include "sim_host.h"

namespace qlq::sim::test {
namespace {

TEST(SimProtocol, DiscoverReportsRevisionDeviceTypeAndTexts) {
    DeviceOptions o;
    o.revision = 3;
    o.deviceType = 0x1201;
    SimHost host(o);
    // The host names revision 4 and type 0x3001 while the device is set to 3 and 0x1201, so an
    // answer that merely echoed the request would fail. No synchronisation comes first: discovery
    // works without it.
    auto p = host.Call(kCmdDiscover, BE32s({4, 0x3001}));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->SequenceNumber, 0);
    EXPECT_EQ(p->SourceAddress, kAddressDevice);
    EXPECT_EQ(p->DestinationAddress, kAddressHost);
    ASSERT_EQ(p->Data.size(), 108u);
    EXPECT_EQ(ReadBE32(p->Data.data()), 3u);
    EXPECT_EQ(ReadBE32(p->Data.data() + 8), 0x1201u);
    // Compared as a C string, so the name has to end in a zero byte within its field.
    EXPECT_STREQ(reinterpret_cast<const char*>(p->Data.data() + 12), "Q4-SIM");
}

// Agreed revision and the READ_MSGS form that follows from it.
TEST(SimProtocol, SynchronisationAtEachRevisionDecidesTheReadForm) {
    // The host offers 4 each time, so the device's own revision is the lower or equal one and
    // decides. A new host per pass keeps one session from affecting the next.
    for (uint32_t revision = 1; revision <= 4; ++revision) {
        SCOPED_TRACE(revision);
        DeviceOptions o;
        o.revision = revision;
        SimHost host(o);
        host.Synchronize(4);
        EXPECT_EQ(host.revision(), revision);
        EXPECT_EQ(host.CallStatus(kCmdPassThruOpen, {}), 0u);
        const uint32_t ch = host.Connect(CAN, 0, 500000);
        // One message with a timeout of 0, so that the empty queue is reported without waiting.
        // From revision 3 on the request has one more byte at its end.
        std::vector<uint8_t> req = BE32s({ch, 1, 0, 0});
        if (revision >= 3)
            req.push_back(1);
        auto p = host.Call(kCmdPassThruReadMsgs, req);
        ASSERT_TRUE(p);
        // Empty queue: revisions 1 and 2 begin with the status, later ones with the type byte 0.
        const std::vector<uint8_t> expected =
            revision >= 3 ? Concat({0}, BE32s({ERR_BUFFER_EMPTY, 0})) : BE32s({ERR_BUFFER_EMPTY, 0});
        EXPECT_EQ(p->Data, expected);
    }
}

TEST(SimProtocol, HostRevisionBelowTheDevicesIsAgreed) {
    SimHost host;
    // The opposite case to the loop above: now the host has the lower number, and that is the one
    // agreed.
    host.Synchronize(2);
    EXPECT_EQ(host.revision(), 2u);
}

TEST(SimProtocol, PingEchoesAndDeviceInfoHasBothForms) {
    SimHost host;
    host.Synchronize();
    const std::vector<uint8_t> ping{1, 2, 3, 4, 5, 6, 7, 8, 0xAA, 0xBB, 0xCC, 0xDD};
    auto p = host.Call(kCmdPing, ping);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Data, ping);

    p = host.Call(kCmdReadDeviceInfo, BE32s({1}));
    ASSERT_TRUE(p);
    EXPECT_EQ(ReadBE32(p->Data.data()), 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(p->Data.data() + 4), "Q4SIM 1.4.2");

    p = host.Call(kCmdReadDeviceInfo, BE32s({0x39DEA572}));
    // This selector gives a fixed record of 200 bytes instead of a text. The device type fills its
    // last four bytes, 196 to 199.
    ASSERT_TRUE(p);
    ASSERT_EQ(p->Data.size(), 200u);
    EXPECT_EQ(ReadBE32(p->Data.data() + 196), 0x3001u);

    p = host.Call(kCmdReadDeviceInfo, BE32s({7}));
    ASSERT_TRUE(p);
    // The error code stands in the command field of the answer. CallStatus would turn that into
    // 0xFFFFFFFF, which is why these tests use Call and look at the packet.
    EXPECT_EQ(p->Command, kErrDeviceInfoInvalid);
}

TEST(SimProtocol, ErrorCodesCarryTheRequestsSequenceNumber) {
    SimHost host;
    host.Synchronize();
    // Call returns only a packet with the request's sequence number, so getting one at all already
    // proves that the error carries it.
    auto p = host.Call(0x0060, {});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Command, kErrInvalidCommand);

    // Opened first, so that the short data is the reason for the refusal and not a closed device.
    p = host.Call(kCmdPassThruOpen, {});
    p = host.Call(kCmdPassThruConnect, {0, 0, 0});  // too short for its fields
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Command, kErrInvalidCommandData);

    std::vector<uint8_t> bad;
    EncodeCommandPacket(kCmdPing, 0x0123, nullptr, 0, bad);
    // One flipped bit makes the checksum disagree but leaves the header readable, so the device
    // can still answer to 0x0123. SendRaw is needed because Send would encode a correct packet.
    bad.back() ^= 0x01;
    host.SendRaw(bad);
    auto packets = host.Drain();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].Command, kErrBadCrc);
    EXPECT_EQ(packets[0].SequenceNumber, 0x0123);
}

TEST(SimProtocol, PacketForAnotherAddressIsIgnored) {
    SimHost host;
    std::vector<uint8_t> packet;
    EncodeCommandPacket(kCmdPing, 5, nullptr, 0, packet, PacketAddresses{kAddressHost, 0x07});
    host.SendRaw(packet);
    // No time passes between sending and draining: a PING is answered while its bytes are being
    // received. The broadcast PING below shows that silence here is due to the address.
    EXPECT_TRUE(host.Drain().empty());
    packet.clear();
    EncodeCommandPacket(kCmdPing, 6, nullptr, 0, packet, PacketAddresses{kAddressHost, kAddressBroadcast});
    host.SendRaw(packet);
    EXPECT_EQ(host.Drain().size(), 1u);
}

// A resend after a lost answer gets the same answer and does not transmit the message twice.
TEST(SimProtocol, ResentRequestIsAnsweredFromTheLastAnswer) {
    SimHost host;
    host.Open();
    const uint32_t ch = host.Connect(CAN, 0, 500000);
    std::vector<uint8_t> data = BE32s({ch, 1, 0, 0});
    EncodeWireMessage(Msg(CAN, {0, 0, 1, 0, 0xAB}), 0, data);
    // Taken after the channel is open, so that only frames from the two write requests count in
    // the difference.
    const uint64_t before = host.engine().vehicle().BusFor(BusKind::kCan).framesCarried();
    // The number is fixed because repeating it is what makes the second request a resend. It is
    // clear of the numbers 1 and 2 that Open and Connect have used.
    host.Send(kCmdPassThruWriteMsgs, data, 0x0042);
    auto first = host.Await(0x0042, 100);
    host.Send(kCmdPassThruWriteMsgs, data, 0x0042);
    auto second = host.Await(0x0042, 100);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->Data, second->Data);
    // Gives a wrongly repeated message time to reach the bus before the frames are counted.
    host.AdvanceMs(10);
    EXPECT_EQ(host.engine().vehicle().BusFor(BusKind::kCan).framesCarried() - before, 1u);
}

TEST(SimProtocol, OpenCloseAndLastErrorText) {
    SimHost host;
    host.Synchronize();
    // Must come before the first Open, since it checks that a channel can't be connected on a
    // closed device.
    EXPECT_EQ(host.CallStatus(kCmdPassThruConnect, BE32s({1, CAN, 0, 500000})),
              uint32_t(ERR_INVALID_DEVICE_ID));
    EXPECT_EQ(host.CallStatus(kCmdPassThruOpen, {}), 0u);
    EXPECT_EQ(host.CallStatus(kCmdPassThruOpen, {}), uint32_t(ERR_DEVICE_IN_USE));
    CommandPacket p;
    EXPECT_EQ(host.CallStatus(kCmdPassThruGetLastError, {}, &p), 0u);
    // The text follows the four status bytes and comes from the refused second Open.
    EXPECT_STREQ(reinterpret_cast<const char*>(p.Data.data() + 4), "Device is already open.");
    // A wrong id leaves the device open, so the Close after it still succeeds. It also leaves an
    // error behind, which the next Open has to clear for the empty text checked below.
    EXPECT_EQ(host.CallStatus(kCmdPassThruClose, BE32s({99})), uint32_t(ERR_INVALID_DEVICE_ID));
    EXPECT_EQ(host.CallStatus(kCmdPassThruClose, BE32s({kSimDeviceId})), 0u);
    EXPECT_EQ(host.CallStatus(kCmdPassThruOpen, {}), 0u);
    EXPECT_EQ(host.CallStatus(kCmdPassThruGetLastError, {}, &p), 0u);
    EXPECT_STREQ(reinterpret_cast<const char*>(p.Data.data() + 4), "") << "the new session starts clean";
    EXPECT_EQ(host.CallStatus(kCmdPassThruReadVersion, {}, &p), 0u);
    EXPECT_STREQ(reinterpret_cast<const char*>(p.Data.data() + 4), "Q4SIM 1.4.2");
}

TEST(SimProtocol, RandomBytesThenAValidPacketIsAnswered) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        SimHost host;
        // This generator gives the same sequence for a seed on every platform, so a failing seed
        // can be run again.
        std::mt19937 random(seed);
        std::vector<uint8_t> noise(4096);
        for (uint8_t& b : noise) b = uint8_t(random());
        noise[100] = 0xA5;  // and a start of frame whose length swallows what follows
        noise[101] = 0x5A;
        host.SendRaw(noise);
        // Throws away whatever the device answered to the noise, so that it can't be taken for the
        // answer to the PING.
        host.Drain();
        // The host's retry comes after the device has dropped the stale fragment.
        host.AdvanceMs(2100);
        auto p = host.Call(kCmdPing, {9, 8, 7});
        ASSERT_TRUE(p);
        EXPECT_EQ(p->Command, kCmdPing);
        EXPECT_EQ(p->Data, (std::vector<uint8_t>{9, 8, 7}));
    }
}

TEST(SimProtocol, HostMessagesAreSentOnTheirSchedule) {
    DeviceOptions o;
    o.hostMessage = "hello";
    o.hostMessageIntervalMs = 100;
    SimHost host(o);
    // Messages fall due at 100, 200 and 300 ms, which makes three. One sent at the start would
    // make four.
    host.AdvanceMs(350);
    size_t messages = 0;
    for (const CommandPacket& p : host.Drain()) {
        ASSERT_EQ(p.Command, kCmdHostMessage);
        EXPECT_EQ(p.SequenceNumber, 0);
        EXPECT_EQ(p.Data, Concat(BE32s({1}), {'h', 'e', 'l', 'l', 'o'}));
        ++messages;
    }
    EXPECT_EQ(messages, 3u);
}

TEST(SimProtocol, ScheduledOutOfBandPacketsKeepTheirOwnIntervals) {
    DeviceOptions o;
    o.scheduledPackets.push_back(ScheduledPacket{kCmdFleetLoggerPidValue, 50, {0x01, 0x0C}});
    o.scheduledPackets.push_back(ScheduledPacket{0x0077, 200, {}});
    SimHost host(o);
    host.AdvanceMs(400);
    size_t fleet = 0;
    size_t other = 0;
    for (const CommandPacket& p : host.Drain()) {
        // Packets nobody asked for carry sequence number 0, which NextSequence never gives out, so
        // they can't pass for the answer to a numbered request.
        EXPECT_EQ(p.SequenceNumber, 0);
        if (p.Command == kCmdFleetLoggerPidValue) {
            EXPECT_EQ(p.Data, (std::vector<uint8_t>{0x01, 0x0C}));
            ++fleet;
        } else {
            EXPECT_EQ(p.Command, 0x0077);
            ++other;
        }
    }
    // 400 / 50 = 8 and 400 / 200 = 2. Both counts include the packets due at exactly 400 ms, where
    // the two schedules meet, and neither has one at time 0.
    EXPECT_EQ(fleet, 8u);
    EXPECT_EQ(other, 2u);
}

}  // namespace
}  // namespace qlq::sim::test
