// The device's receive queue: packets that arrive in pieces, with noise and stale fragments between.
#include "q4sim/protocol/packet_queue.h"

#include <gtest/gtest.h>

#include <vector>

#include "device/packet.h"

namespace qlq::sim::test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes UnknownLength(uint16_t command, uint16_t sequence, const Bytes& data) {
    Bytes out;
    EncodeUnknownLengthCommandPacket(command, sequence, data.data(), data.size(), out);
    return out;
}

// Data with escaped terminators and escapes, so that splits fall between an escape and its byte.
const Bytes kEscapedData = {0x11,          kPacketTerminator, kPacketEscape, 0x22,
                            kPacketEscape, kPacketTerminator, 0x33};

TEST(SimPacketQueue, UnknownLengthPacketsArrivingByteByByteComeOutWhole) {
    const Bytes first = UnknownLength(kCmdPing, 5, kEscapedData);
    const Bytes second = UnknownLength(kCmdPing, 6, {kPacketTerminator});
    Bytes stream = {0x00, 0xA5};  // noise, including a lone half of a start of frame
    stream.insert(stream.end(), first.begin(), first.end());
    stream.insert(stream.end(), second.begin(), second.end());

    PacketQueue queue;
    std::vector<CommandPacket> out;
    for (size_t i = 0; i < stream.size(); ++i) {
        queue.Append(&stream[i], 1, i);
        CommandPacket packet;
        bool checksumOk = false;
        while (queue.Next(packet, checksumOk)) {
            EXPECT_TRUE(checksumOk);
            out.push_back(packet);
        }
    }
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].SequenceNumber, 5);
    EXPECT_EQ(out[0].Data, kEscapedData);
    EXPECT_EQ(out[1].SequenceNumber, 6);
    EXPECT_EQ(out[1].Data, Bytes{kPacketTerminator});
    EXPECT_EQ(queue.size(), 0u);
}

// A fragment dropped as stale, or cleared, leaves no trace of how far its search got.
TEST(SimPacketQueue, PacketAfterADroppedFragmentIsFoundFromItsStart) {
    const Bytes whole = UnknownLength(kCmdPing, 7, kEscapedData);
    for (bool stale : {false, true}) {
        SCOPED_TRACE(stale);
        PacketQueue queue;
        CommandPacket packet;
        bool checksumOk = false;
        Bytes fragment = UnknownLength(kCmdPing, 1, Bytes(200, 0x44));
        fragment.resize(fragment.size() - 3);  // no terminator yet
        queue.Append(fragment.data(), fragment.size(), 0);
        EXPECT_FALSE(queue.Next(packet, checksumOk));
        uint64_t now = 0;
        if (stale)
            now = 3000000;
        else
            queue.Clear();
        queue.Append(whole.data(), whole.size() - 1, now);
        EXPECT_FALSE(queue.Next(packet, checksumOk));
        queue.Append(&whole.back(), 1, now);
        ASSERT_TRUE(queue.Next(packet, checksumOk));
        EXPECT_TRUE(checksumOk);
        EXPECT_EQ(packet.SequenceNumber, 7);
        EXPECT_EQ(packet.Data, kEscapedData);
    }
}

}  // namespace
}  // namespace qlq::sim::test
