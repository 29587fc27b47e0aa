// Packet extraction from the receive queue: resynchronisation, stale fragments, both framing forms,
// rejected packets and out-of-band routing.
#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/format.h"
#include "qlq432/j2534.h"
#include "qlq432/j2534_vendor.h"
#include "support/fake_device.h"
#include "support/process_cpu.h"

namespace qlq::testing {
namespace {

class ReceiveQueueTest : public ::testing::Test {
  protected:
    void SetUp() override { rig.device->AttachDataPort(std::make_unique<FakeDataPort>(rig.port)); }
    const CommandPacketView* Receive(uint32_t timeout = 100) {
        return rig.device->ReceiveByteProtocolCommandPacket(timeout);
    }

    FakeDeviceRig rig;
};

TEST_F(ReceiveQueueTest, JunkBeforeAPacketIsSkipped) {
    rig.port->Queue(Concat({{0x11, 0x22, 0x33}, DevicePacket(kCmdPing, 7, {0x42})}));
    const CommandPacketView* p = Receive();
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(7, p->SequenceNumber);
    EXPECT_EQ(Bytes{0x42}, p->Data);
    EXPECT_TRUE(rig.HasLine("IsCommandPacketInReceiveQueue() Skipping 3 bytes of junk data."));
    EXPECT_TRUE(rig.HasLine("ExtractCommandPacketFromReceiveQueue() Success!"));
}

TEST_F(ReceiveQueueTest, TrailingA5IsKeptAsHalfAStartOfFrame) {
    const Bytes packet = DevicePacket(kCmdPing, 7);
    rig.port->Queue({0x11, 0x22, 0xA5});
    // The first byte of the packet is left out because the 0xA5 queued before it takes its place.
    // If that byte were dropped as junk, the marker would never be complete and nothing would be
    // received.
    rig.port->Queue(Bytes(packet.begin() + 1, packet.end()), 10);
    ASSERT_NE(nullptr, Receive());
    EXPECT_TRUE(rig.HasLine("IsCommandPacketInReceiveQueue() Skipping 2 bytes of junk data."));
}

TEST_F(ReceiveQueueTest, PacketSplitAcrossReadsIsAssembled) {
    const Bytes packet = DevicePacket(kCmdPassThruReadMsgs, 9, Bytes(40, 0x33));
    for (size_t i = 0; i < packet.size(); i += 5) {
        rig.port->Queue(Bytes(packet.begin() + i, packet.begin() + std::min(packet.size(), i + 5)), 1);
    }
    const CommandPacketView* p = Receive(500);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(Bytes(40, 0x33), p->Data);
}

TEST_F(ReceiveQueueTest, StaleFragmentIsDroppedAfterTwoSeconds) {
    const Bytes packet = DevicePacket(kCmdPing, 7, {1, 2, 3});
    rig.port->Queue(Bytes(packet.begin(), packet.begin() + 13));
    EXPECT_EQ(nullptr, Receive(1900));
    EXPECT_FALSE(
        rig.HasLine("IsCommandPacketInReceiveQueue() Max receive timeout reached! Dumping receive buffer."));
    rig.clock.Advance(200);
    EXPECT_EQ(nullptr, Receive());
    EXPECT_TRUE(
        rig.HasLine("IsCommandPacketInReceiveQueue() Max receive timeout reached! Dumping receive buffer."));
    // The next packet starts on an empty queue instead of behind the fragment.
    rig.port->Queue(DevicePacket(kCmdPing, 8, {4}));
    const CommandPacketView* p = Receive();
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(8, p->SequenceNumber);
}

// The start of a packet that came in one read with the packet before it ages from that read, not
// from the next call that looks at it.
TEST_F(ReceiveQueueTest, FragmentBehindAPacketAgesFromItsArrival) {
    const Bytes next = DevicePacket(kCmdPing, 8, {4});
    rig.port->Queue(Concat({DevicePacket(kCmdPing, 7, {1}), Bytes(next.begin(), next.begin() + 10)}));
    const CommandPacketView* p = Receive();
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(7, p->SequenceNumber);
    rig.clock.Advance(1900);
    EXPECT_EQ(nullptr, Receive(50));
    EXPECT_FALSE(
        rig.HasLine("IsCommandPacketInReceiveQueue() Max receive timeout reached! Dumping receive buffer."));
    rig.clock.Advance(200);
    EXPECT_EQ(nullptr, Receive(50));
    EXPECT_TRUE(
        rig.HasLine("IsCommandPacketInReceiveQueue() Max receive timeout reached! Dumping receive buffer."));
}

TEST_F(ReceiveQueueTest, UnknownLengthPacketIsUnescaped) {
    rig.port->Queue(DeviceUnknownLengthPacket(kCmdPassThruReadMsgs, 3, {0x01, 0xEE, 0x02, 0xEF}));
    const CommandPacketView* p = Receive();
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0, p->PacketLength);
    EXPECT_EQ((Bytes{0x01, 0xEE, 0x02, 0xEF}), p->Data);
    EXPECT_TRUE(
        rig.HasLine("ExtractCommandPacketFromReceiveQueue() Received command packet with unknown length. "
                    "Processing escape bytes..."));
}

TEST_F(ReceiveQueueTest, InvalidEscapeIsLoggedAndKept) {
    Bytes wire = {0xA5, 0x5A, 0, 0, 0, 3, 0, 0, 2, 1, 0, 0x54, 0xEF, 0x41, 0xEE};
    AppendBE16(wire, Crc16(wire.data(), wire.size()));
    rig.port->Queue(wire);
    const CommandPacketView* p = Receive();
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(Bytes{0x41}, p->Data);
    EXPECT_TRUE(
        rig.HasLine("ExtractCommandPacketFromReceiveQueue() ERROR: Received command packet with invalid "
                    "escaped byte 0x00000041!"));
}

TEST_F(ReceiveQueueTest, BadChecksumIsConsumedAndTheNextPacketFound) {
    Bytes bad = DevicePacket(kCmdPing, 7, {1, 2});
    bad.back() ^= 0xFF;
    rig.port->Queue(Concat({bad, DevicePacket(kCmdPing, 8, {3})}));
    const CommandPacketView* p = Receive();
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(8, p->SequenceNumber);
    EXPECT_TRUE(rig.HasLine("ExtractCommandPacketFromReceiveQueue() Checksum failed!"));
}

TEST_F(ReceiveQueueTest, DestinationMustBeHostOrBroadcast) {
    rig.port->Queue(
        Concat({DevicePacket(kCmdPing, 7, {}, kAddressDevice), DevicePacket(kCmdPing, 8, {}, 0xFF)}));
    const CommandPacketView* p = Receive();
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(8, p->SequenceNumber);
    EXPECT_EQ(1u, rig.CountLines("ExtractCommandPacketFromReceiveQueue() Wrong address!"));
}

TEST_F(ReceiveQueueTest, LengthBelowHeaderIsReportedAndRejected) {
    Bytes wire = {0xA5, 0x5A, 0x00, 0x05, 0, 7, 0, 0, 2, 1, 0, 0x03, 0x00, 0x00};
    rig.port->Queue(Concat({wire, DevicePacket(kCmdPing, 8)}));
    const CommandPacketView* p = Receive();
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(8, p->SequenceNumber);
    EXPECT_TRUE(
        rig.HasLine("ExtractCommandPacketFromReceiveQueue() ERROR: Received command packet with invalid "
                    "length! CRC and/or other errors will likely follow!"));
}

TEST_F(ReceiveQueueTest, RegisteredOutOfBandPacketIsStoredWhileWaitingForAnotherResponse) {
    rig.device->RegisterOutOfBandCommand(kCmdFleetLoggerPidValue);
    // Registering the same command twice leaves one entry.
    rig.device->RegisterOutOfBandCommand(kCmdFleetLoggerPidValue);
    EXPECT_EQ(1u, rig.device->GetOutOfBandCommandCount());
    // Two unrelated packets arrive before the real answer. The wait must deal with both and still
    // return the ping response instead of taking the first packet for it.
    rig.peer->expectCommand(kCmdPing)
        .reply(DevicePacket(kCmdFleetLoggerPidValue, 0, {9, 9}))
        .reply(DevicePacket(kCmdHostMessage, 0, Concat({BE32(2), {'x'}})))
        .respond(PingPattern());
    ASSERT_NE(nullptr, rig.device->SendByteProtocolCommand(kCmdPing, PingPattern(), kPacketSequenced, 500));
    // Only the registered command is stored. The host message is handled on arrival, and its type
    // 2 is reported as unknown.
    ASSERT_EQ(1u, rig.device->GetOutOfBandPacketCount());
    // Taking a packet removes it from storage and passes ownership to the caller. Once the storage
    // is empty the result is null.
    std::unique_ptr<CommandPacket> stored = rig.device->TakeOutOfBandPacket();
    EXPECT_EQ(kCmdFleetLoggerPidValue, stored->Command);
    EXPECT_EQ((Bytes{9, 9}), stored->Data);
    EXPECT_EQ(nullptr, rig.device->TakeOutOfBandPacket());
    EXPECT_TRUE(rig.HasLine("AddCommandPacketToOutOfBandStorageIfNeeded() Stored packet!"));
    EXPECT_TRUE(rig.HasLine("ProcessOutOfBandPacket() Unhandled Out-Of-Band packet command!"));
    EXPECT_TRUE(rig.HasLine("HandleReceivedHostMessagePacket() Invalid or unknown message type!"));
}

// A device that never ends an unknown-length packet: the queue stops at the largest possible packet
// instead of growing for ever, and its growing front is searched for the terminator once, not from
// the start at every read (which, a few bytes a read, would take minutes).
TEST_F(ReceiveQueueTest, UnterminatedUnknownLengthPacketIsDroppedAtTheLargestPacketSize) {
    const Bytes header = DeviceUnknownLengthPacket(kCmdPing, 1);
    rig.port->Queue(Bytes(header.begin(), header.begin() + kPacketHeaderSize));
    const size_t chunks = kMaxEscapedPacketSize / 4 + 1;
    for (size_t i = 0; i < chunks; ++i) rig.port->Queue(Bytes(4, 0x33));
    rig.port->Queue(DevicePacket(kCmdPing, 7, {0x42}));
    const double cpuBefore = ProcessCpuSeconds();
    const CommandPacketView* p = Receive();
    EXPECT_LT(ProcessCpuSeconds() - cpuBefore, 2.0);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(7, p->SequenceNumber);
    EXPECT_TRUE(rig.HasLine(
        Format("IsCommandPacketInReceiveQueue() %u bytes without a complete packet! Dumping "
               "receive buffer.",
               static_cast<uint32_t>(kPacketHeaderSize + 4 * ((kMaxEscapedPacketSize - 12) / 4 + 1)))));
}

TEST_F(ReceiveQueueTest, OutOfBandStoreKeepsTheNewest1024Packets) {
    rig.device->RegisterOutOfBandCommand(kCmdFleetLoggerPidValue);
    for (uint32_t n = 0; n < 1030; ++n) {
        rig.port->Queue(DevicePacket(kCmdFleetLoggerPidValue, 0, BE32(n)));
        ASSERT_NE(nullptr, Receive());
    }
    EXPECT_EQ(1024u, rig.device->GetOutOfBandPacketCount());
    EXPECT_EQ(BE32(6), rig.device->TakeOutOfBandPacket()->Data);
    EXPECT_EQ(6u, rig.CountLines("AddCommandPacketToOutOfBandStorageIfNeeded() Storage full (1024 packets), "
                                 "dropped the oldest: command 0x0040, 4 data bytes!"));
}

// A device flooding registered packets of the largest size: the store keeps only the part a query
// can hand over, so its memory stays bounded by bytes as well as by count.
TEST_F(ReceiveQueueTest, OutOfBandStoreKeepsOnlyTheDataAQueryCanHandOver) {
    rig.device->RegisterOutOfBandCommand(kCmdFleetLoggerPidValue);
    Bytes big(kMaxPacketDataLength);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 13);
    for (int n = 0; n < 3; ++n) {
        rig.port->Queue(DevicePacket(kCmdFleetLoggerPidValue, 0, big));
        const CommandPacketView* received = Receive();
        ASSERT_NE(nullptr, received);
        EXPECT_EQ(big.size(), received->Data.size());  // the receive itself is whole
    }
    ASSERT_EQ(3u, rig.device->GetOutOfBandPacketCount());
    for (int n = 0; n < 3; ++n) {
        const std::unique_ptr<CommandPacket> kept = rig.device->TakeOutOfBandPacket();
        ASSERT_EQ(size_t(OV_OUT_OF_BAND_DATA_SIZE), kept->Data.size());
        EXPECT_LE(kept->Data.capacity(), size_t(OV_OUT_OF_BAND_DATA_SIZE));
        EXPECT_TRUE(std::equal(kept->Data.begin(), kept->Data.end(), big.begin()));
    }
}

TEST_F(ReceiveQueueTest, HostMessageTextSkipsZeroBytes) {
    // The first four bytes give the message type, where 1 stands for text. The zero at the end is
    // logged as invalid and left out, so the text reads OK.
    rig.port->Queue(DevicePacket(kCmdHostMessage, 0, Concat({BE32(1), {'O', 'K', 0}})));
    ASSERT_NE(nullptr, Receive());
    EXPECT_EQ(1u, rig.CountLines("ProcessHostMessageText() Received invalid ASCII text byte (0x00)!"));
    EXPECT_TRUE(rig.HasLine("ProcessHostMessageText() Received HOST_MESSAGE: OK"));
    // Three bytes cannot hold the four-byte type. The message is reported as invalid, yet the
    // packet itself is well formed and Receive still returns it.
    rig.port->Queue(DevicePacket(kCmdHostMessage, 0, {0, 0, 1}));
    ASSERT_NE(nullptr, Receive());
    EXPECT_TRUE(rig.HasLine("HandleReceivedHostMessagePacket() Invalid packet!"));
}

TEST_F(ReceiveQueueTest, PacketLogShowsFieldsAndDataRows) {
    // Registers the same collector again with packet tracing switched on, since the field dump
    // depends on this flag.
    rig.device->SetTraceCallback(&FakeDeviceRig::Collect, &rig.lines, kTracePackets);
    // Seventeen bytes are one more than a row of sixteen, which forces a second, indented row. The
    // packet length is 17 + 14 = 31, shown as 0x001F, while DataLength counts only the 17.
    Bytes data(17);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
    rig.port->Queue(DevicePacket(kCmdPing, 0x0102, data));
    rig.port->Queue(DevicePacket(kCmdHostMessage, 0, Concat({BE32(1), {'h'}})));
    ASSERT_NE(nullptr, Receive());
    ASSERT_NE(nullptr, Receive());
    const std::vector<std::string> expected = {
        "ExtractCommandPacketFromReceiveQueue() Extracted command packet:",
        "          StartOfFrame: 0xA55A",
        "          PacketLength: 0x001F",
        "        SequenceNumber: 0x0102",
        "                 Flags: 0x0000",
        "         SourceAddress: 0x02",
        "    DestinationAddress: 0x01",
        "               Command: 0x0003 [PING]",
        "            DataLength: 0x0011",
        "                Data[]: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F",
        "                        10",
    };
    // The dump is compared as one block from its first line on, so a missing, extra or reordered
    // line inside it fails the test.
    auto first = std::find(rig.lines.begin(), rig.lines.end(), expected[0]);
    ASSERT_NE(rig.lines.end(), first);
    EXPECT_EQ(expected, std::vector<std::string>(first, first + expected.size()));
    // A host message is announced with a line of its own wording.
    EXPECT_TRUE(rig.HasLine("ExtractCommandPacketFromReceiveQueue() Extracted HOST_MESSAGE command packet."));
}

}  // namespace
}  // namespace qlq::testing
