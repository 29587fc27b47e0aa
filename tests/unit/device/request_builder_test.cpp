#include "device/request_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qlq {
namespace {

using Bytes = std::vector<uint8_t>;

struct BuiltPacket {
    CommandPacket packet;
    PacketDecodeNotes notes;
    Bytes wire;
};

// Finishes the buffer's request and decodes it with the codec, as the device would receive it.
BuiltPacket FinishAndDecode(SendBuffer& buffer, uint16_t command, uint16_t sequenceNumber) {
    BuiltPacket built;
    const size_t size = buffer.Finish(command, sequenceNumber);
    built.wire.assign(buffer.Packet(), buffer.Packet() + size);
    EXPECT_TRUE(DecodeCommandPacket(built.wire.data(), built.wire.size(), built.packet, built.notes));
    EXPECT_EQ(size, built.notes.size);
    return built;
}

// Each way of writing a body, and the largest body, come out as the codec's own packet would.
TEST(RequestBuilder, FinishedRequestsMatchTheCodecsEncoding) {
    struct Case {
        const char* name;
        void (*build)(RequestBuilder&);
        Bytes body;
    };
    const Bytes largest(kMaxPacketDataLength, 0x5A);
    const Case cases[] = {
        {"empty", [](RequestBuilder&) {}, {}},
        {"words",
         [](RequestBuilder& r) {
             r.Words({0x01020304, 0xA1B2C3D4}).Word(5);
         },
         {1, 2, 3, 4, 0xA1, 0xB2, 0xC3, 0xD4, 0, 0, 0, 5}},
        {"bytes and a byte",
         [](RequestBuilder& r) {
             const uint8_t run[] = {0xEE, 0xEF, 0xA5, 0x5A};
             r.Bytes(run, sizeof run).Byte(0x01);
         },
         {0xEE, 0xEF, 0xA5, 0x5A, 0x01}},
        {"room partly used, then a word patched",
         [](RequestBuilder& r) {
             r.Word(0);
             uint8_t* room = r.Room(100);
             ASSERT_NE(nullptr, room);
             room[0] = 7;
             room[1] = 8;
             r.Commit(2);
             r.PatchWord(0, 0xCAFEF00D);
         },
         {0xCA, 0xFE, 0xF0, 0x0D, 7, 8}},
        {"largest",
         [](RequestBuilder& r) {
             const Bytes body(kMaxPacketDataLength, 0x5A);
             r.Bytes(body.data(), body.size());
         },
         largest},
    };
    SendBuffer buffer;
    for (const Case& c : cases) {
        RequestBuilder builder = buffer.Begin();
        c.build(builder);
        ASSERT_EQ(c.body.size(), buffer.BodySize()) << c.name;
        const BuiltPacket built = FinishAndDecode(buffer, kCmdPassThruIoctl, 0x1234);
        Bytes expected;
        ASSERT_TRUE(EncodeCommandPacket(kCmdPassThruIoctl, 0x1234, c.body.data(), c.body.size(), expected));
        EXPECT_EQ(expected, built.wire) << c.name;
        EXPECT_TRUE(built.notes.ChecksumMatches(built.packet)) << c.name;
        EXPECT_EQ(c.body, Bytes(built.packet.Data.begin(), built.packet.Data.end())) << c.name;
    }
}

// A resend under another sequence number patches header and checksum over the same body.
TEST(RequestBuilder, FinishingAgainRepatchesSequenceNumberAndChecksum) {
    SendBuffer buffer;
    buffer.Begin().Words({1, 2, 3});
    const BuiltPacket first = FinishAndDecode(buffer, kCmdPassThruReadMsgs, 7);
    const BuiltPacket second = FinishAndDecode(buffer, kCmdPassThruReadMsgs, 8);
    EXPECT_EQ(7, first.packet.SequenceNumber);
    EXPECT_EQ(8, second.packet.SequenceNumber);
    EXPECT_TRUE(second.notes.ChecksumMatches(second.packet));
    EXPECT_NE(first.packet.Checksum, second.packet.Checksum);
    EXPECT_EQ(Bytes(first.packet.Data.begin(), first.packet.Data.end()),
              Bytes(second.packet.Data.begin(), second.packet.Data.end()));
}

// A body past one packet keeps its size for the refusal, stores nothing past the packet and
// hands out no room; the next request starts empty again.
TEST(RequestBuilder, OversizedBodyCountsItsSizeAndGetsNoRoom) {
    SendBuffer buffer;
    RequestBuilder builder = buffer.Begin();
    const Bytes body(kMaxPacketDataLength - 2, 0);
    builder.Bytes(body.data(), body.size()).Word(1).Byte(2);
    EXPECT_EQ(kMaxPacketDataLength + 3, buffer.BodySize());
    EXPECT_EQ(nullptr, builder.Room(1));
    buffer.Begin().Word(9);
    EXPECT_EQ(4u, buffer.BodySize());
    RequestBuilder fresh = buffer.Begin();
    EXPECT_NE(nullptr, fresh.Room(kMaxPacketDataLength));
    EXPECT_EQ(nullptr, fresh.Room(kMaxPacketDataLength + 1));
}

}  // namespace
}  // namespace qlq
