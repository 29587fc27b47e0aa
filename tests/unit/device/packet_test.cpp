#include "device/packet.h"

#include <gtest/gtest.h>

#include <string>

namespace qlq {
namespace {

using Bytes = std::vector<uint8_t>;

// 0x31C3 is the published check value of CRC-16/XMODEM for these nine digits. Empty input may come
// with a null pointer and gives 0, the starting value.
TEST(Crc16, MatchesXmodemCheckValueAndEmptyInput) {
    const std::string digits = "123456789";
    EXPECT_EQ(0x31C3, Crc16(reinterpret_cast<const uint8_t*>(digits.data()), digits.size()));
    EXPECT_EQ(0, Crc16(nullptr, 0));
    // Continuing a computation gives the same result as one pass.
    const auto* p = reinterpret_cast<const uint8_t*>(digits.data());
    EXPECT_EQ(0x31C3, Crc16(p + 4, 5, Crc16(p, 4)));
}

// The length field counts the whole packet: 12 header bytes, 12 data bytes and 2 checksum bytes
// make 26, or 0x1A. Multi-byte fields are big-endian, and the default direction is from host (1)
// to device (2).
TEST(EncodeCommandPacket, SequencedPingHasTheDocumentedLayout) {
    const Bytes ping = {1, 2, 3, 4, 5, 6, 7, 8, 0xAA, 0xBB, 0xCC, 0xDD};
    Bytes out;
    ASSERT_TRUE(EncodeCommandPacket(kCmdPing, 0x1234, ping.data(), ping.size(), out));
    ASSERT_EQ(26u, out.size());
    const Bytes header = {0xA5, 0x5A, 0x00, 0x1A, 0x12, 0x34, 0x00, 0x00, 0x01, 0x02, 0x00, 0x03};
    EXPECT_EQ(header, Bytes(out.begin(), out.begin() + 12));
    EXPECT_EQ(ping, Bytes(out.begin() + 12, out.begin() + 24));
    // The checksum covers header and data, the first 24 bytes, and is stored high byte first.
    const uint16_t crc = Crc16(out.data(), 24);
    EXPECT_EQ(crc >> 8, out[24]);
    EXPECT_EQ(crc & 0xFF, out[25]);
}

TEST(EncodeCommandPacket, DataLengthLimit) {
    const Bytes big(kMaxPacketDataLength + 1, 0xEE);
    // The byte already in the buffer shows that the encoder appends. It also shifts the offsets
    // below by one, so the length field sits at 3 and 4.
    Bytes out = {0x99};
    ASSERT_TRUE(EncodeCommandPacket(kCmdPassThruIoctl, 1, big.data(), kMaxPacketDataLength, out));
    // The largest packet fills the 16-bit length field exactly: 0xFFFF less 14 bytes of header and
    // checksum leaves 65521 for data.
    EXPECT_EQ(1 + 0xFFFFu, out.size());
    EXPECT_EQ(0xFF, out[3]);
    EXPECT_EQ(0xFF, out[4]);
    // Raw data is never escaped in the PacketLength form.
    EXPECT_EQ(0xEE, out[1 + 12]);

    Bytes rejected = {0x99};
    // One byte more would overflow the length field, so encoding is refused and the output keeps
    // what it held.
    EXPECT_FALSE(EncodeCommandPacket(kCmdPassThruIoctl, 1, big.data(), big.size(), rejected));
    EXPECT_EQ(Bytes{0x99}, rejected);
}

TEST(EncodeUnknownLengthCommandPacket, EscapesAndTerminates) {
    const Bytes data = {0x01, 0xEE, 0x02, 0xEF};
    Bytes out;
    EncodeUnknownLengthCommandPacket(kCmdHostMessage, 0, data.data(), data.size(), out);
    // Each 0xEE or 0xEF in the data gets 0xEF in front, so four data bytes become six. The final
    // 0xEE has no escape and ends the data.
    const Bytes body = {0xA5, 0x5A, 0,    0,    0,    0,    0,    0,    0x02, 0x01,
                        0x00, 0x0A, 0x01, 0xEF, 0xEE, 0x02, 0xEF, 0xEF, 0xEE};
    ASSERT_EQ(body.size() + 2, out.size());
    EXPECT_EQ(body, Bytes(out.begin(), out.end() - 2));
    // The checksum is taken over the escaped bytes and the terminator, not over the original data.
    EXPECT_EQ(Crc16(body.data(), body.size()), (out[out.size() - 2] << 8) | out.back());
}

// A final 0xA5 may be the first half of a start marker and is not counted as junk. In 5A A5 A5 5A
// the first 0xA5 is followed by another, so the marker starts at index 2. A single byte is left
// alone until more arrive.
TEST(CountBytesBeforeStartOfFrame, KeepsAPossibleHalfStart) {
    struct Case {
        Bytes bytes;
        size_t junk;
    };
    const Case cases[] = {
        {{}, 0},
        {{0x11}, 0},
        {{0x11, 0x22, 0x33, 0xA5, 0x5A, 0x00}, 3},
        {{0x11, 0x22, 0xA5}, 2},
        {{0xA5, 0x5A}, 0},
        {{0x5A, 0xA5, 0xA5, 0x5A}, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.junk, CountBytesBeforeStartOfFrame(c.bytes.data(), c.bytes.size()));
    }
}

Bytes Encoded(uint16_t command, uint16_t seq, const Bytes& data, bool unknownLength) {
    Bytes out;
    if (unknownLength) {
        EncodeUnknownLengthCommandPacket(command, seq, data.data(), data.size(), out);
    } else {
        // The direction is passed here because the default is host to device, while the
        // unknown-length form already carries the device as its source.
        EncodeCommandPacket(command, seq, data.data(), data.size(), out, kDeviceToHost);
    }
    return out;
}

TEST(DecodeCommandPacket, RoundTripsBothFormsAndNeedsEveryByte) {
    const Bytes datas[] = {{}, {0x01, 0xEE, 0x02}, {0xEF, 0xEE, 0xEE, 0xEF}, {0x42}};
    for (bool unknown : {false, true}) {
        for (const Bytes& data : datas) {
            const Bytes wire = Encoded(kCmdPassThruReadMsgs, 0x0102, data, unknown);
            // Every shorter prefix must count as incomplete, or a receiver would decode a packet
            // before its checksum had arrived.
            for (size_t cut = 0; cut < wire.size(); ++cut) {
                EXPECT_EQ(0u, CompletePacketSize(wire.data(), cut)) << cut;
            }
            Bytes withTail = wire;
            // The extra byte looks like the start of another packet and must not be counted as
            // part of this one.
            withTail.push_back(0xA5);
            ASSERT_EQ(wire.size(), CompletePacketSize(withTail.data(), withTail.size()));
            CommandPacket packet;
            PacketDecodeNotes notes;
            ASSERT_TRUE(DecodeCommandPacket(withTail.data(), withTail.size(), packet, notes));
            EXPECT_EQ(wire.size(), notes.size);
            EXPECT_EQ(unknown, notes.unknownLength);
            EXPECT_TRUE(notes.ChecksumMatches(packet));
            EXPECT_TRUE(notes.invalidEscapes.empty());
            EXPECT_EQ(data, packet.Data);
            EXPECT_EQ(kStartOfFrame, packet.StartOfFrame);
            EXPECT_EQ(0x0102, packet.SequenceNumber);
            EXPECT_EQ(kAddressDevice, packet.SourceAddress);
            EXPECT_EQ(kAddressHost, packet.DestinationAddress);
            EXPECT_EQ(kCmdPassThruReadMsgs, packet.Command);
        }
    }
}

TEST(DecodeCommandPacket, EscapedTerminatorDoesNotEndThePacket) {
    // 0xEF 0xEE is data; the packet ends only at the unescaped 0xEE followed by the checksum.
    Bytes wire = Encoded(kCmdHostMessage, 0, {0xEE}, true);
    const Bytes partial(wire.begin(), wire.begin() + 15);  // ... EF EE EE, checksum missing
    EXPECT_EQ(0u, CompletePacketSize(partial.data(), partial.size()));
    EXPECT_EQ(wire.size(), CompletePacketSize(wire.data(), wire.size()));
}

TEST(DecodeCommandPacket, ReportsInvalidEscapeAndBadChecksum) {
    Bytes wire = {0xA5, 0x5A, 0, 0, 0, 0, 0, 0, 2, 1, 0, 0x0A, 0xEF, 0x41, 0xEE};
    // The checksum is computed over the faulty escape, and then only its last bit is changed, so
    // the two problems are reported independently.
    const uint16_t crc = Crc16(wire.data(), wire.size());
    wire.push_back(uint8_t(crc >> 8));
    wire.push_back(uint8_t(crc ^ 1));
    CommandPacket packet;
    PacketDecodeNotes notes;
    // Decoding succeeds despite both problems. The byte after the 0xEF is kept as data, and the
    // checksum verdict is left to ChecksumMatches.
    ASSERT_TRUE(DecodeCommandPacket(wire.data(), wire.size(), packet, notes));
    EXPECT_EQ(Bytes{0x41}, packet.Data);
    EXPECT_EQ(Bytes{0x41}, notes.invalidEscapes);
    EXPECT_EQ(crc, notes.computedChecksum);
    EXPECT_FALSE(notes.ChecksumMatches(packet));
}

TEST(DecodeCommandPacket, LengthBelowHeaderIsTakenAsEmpty) {
    // A length of 5 cannot even cover the header. The packet is read as 14 bytes without data, so
    // 0x12 0x34 becomes the checksum and 0x99 stays behind.
    Bytes wire = {0xA5, 0x5A, 0x00, 0x05, 0, 7, 0, 0, 2, 1, 0, 0x03, 0x12, 0x34, 0x99};
    CommandPacket packet;
    PacketDecodeNotes notes;
    ASSERT_TRUE(DecodeCommandPacket(wire.data(), wire.size(), packet, notes));
    EXPECT_TRUE(notes.invalidLength);
    EXPECT_TRUE(packet.Data.empty());
    EXPECT_EQ(14u, notes.size);
    EXPECT_EQ(0x1234, packet.Checksum);
}

// The PacketLength form's data is read where it stands, with no copy; only the escaped form, which
// must be unescaped, lands in the caller's buffer.
TEST(DecodeCommandPacketView, ViewsTheBytesInPlaceAndUnescapesOnlyTheEscapedForm) {
    const Bytes data = {0x01, 0xEE, 0x02, 0xEF};
    Bytes sized;
    ASSERT_TRUE(EncodeCommandPacket(kCmdPing, 5, data.data(), data.size(), sized, kDeviceToHost));
    Bytes unknown;
    EncodeUnknownLengthCommandPacket(kCmdPing, 5, data.data(), data.size(), unknown);

    CommandPacketView view;
    PacketDecodeNotes notes;
    Bytes unescaped = {0x99};
    ASSERT_TRUE(DecodeCommandPacketView(sized.data(), sized.size(), view, notes, unescaped));
    EXPECT_EQ(sized.data() + kPacketHeaderSize, view.Data.data());
    EXPECT_EQ(data, view.Data);
    EXPECT_EQ(Bytes{0x99}, unescaped);
    EXPECT_TRUE(notes.ChecksumMatches(view));

    ASSERT_TRUE(DecodeCommandPacketView(unknown.data(), unknown.size(), view, notes, unescaped));
    EXPECT_EQ(unescaped.data(), view.Data.data());
    EXPECT_EQ(data, view.Data);
    EXPECT_TRUE(notes.ChecksumMatches(view));

    // A stored copy owns its bytes and keeps no more than it is allowed.
    const CommandPacket stored = view.Stored(3);
    unescaped.assign(unescaped.size(), 0);
    EXPECT_EQ((Bytes{0x01, 0xEE, 0x02}), stored.Data);
    EXPECT_EQ(kCmdPing, stored.Command);
    EXPECT_EQ(5, stored.SequenceNumber);
}

TEST(GetCommandName, KnownAndUnknownCodes) {
    EXPECT_STREQ("PING", GetCommandName(kCmdPing));
    EXPECT_STREQ("PASS_THRU_IOCTL", GetCommandName(0x005D));
    EXPECT_STREQ("ERROR_INVALID_SEQUENCE_NUMBER", GetCommandName(0x8011));
    // Unlisted codes give a fixed text and not null, so the result can be printed directly. The
    // same goes for a value wider than 16 bits.
    EXPECT_STREQ("UNKNOWN", GetCommandName(0x0060));
    EXPECT_STREQ("UNKNOWN", GetCommandName(0x10001));
}

}  // namespace
}  // namespace qlq
