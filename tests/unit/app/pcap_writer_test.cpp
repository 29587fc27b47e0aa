// The capture format byte for byte, as Wireshark reads LINKTYPE_CAN_SOCKETCAN.
#include "pcap_writer.h"

#include <gtest/gtest.h>

namespace qlq::app {
namespace {

// Takes ints so that values above 0x7F need no casts at the call, and builds by appending so that
// zero bytes are kept.
std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

TEST(PcapWriter, FileHeaderNamesMicrosecondStampsAndLinkType227) {
    // Little-endian fields: magic 0xA1B2C3D4, version 2.4, two zero words, a snapshot length of
    // 16, link type 227.
    EXPECT_EQ(PcapFileHeader(), Bytes({0xD4, 0xC3, 0xB2, 0xA1, 2,   0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                       16,   0,    0,    0,    227, 0, 0, 0}));
}

TEST(PcapWriter, RecordsHoldTheStampAndACanFrameInNetworkOrder) {
    CanFrame f;
    f.id = 0x18DAF110;
    f.extended = true;
    // Seconds and microseconds have unequal bytes, so a wrong byte order would show.
    f.micros = 0x01000000ull * 1000000 + 0x020304;
    f.data = {0x06, 0x41};
    // The identifier is big-endian with the extended flag on top: 0x80000000 | 0x18DAF110 is
    // 0x98DAF110. Two data bytes are padded to eight.
    EXPECT_EQ(PcapFrameRecord(f),
              Bytes({0,    0,    0,    1,    0x04, 0x03, 0x02, 0, 16, 0, 0, 0, 16, 0, 0, 0,  //
                     0x98, 0xDA, 0xF1, 0x10, 2,    0,    0,    0,                            //
                     0x06, 0x41, 0,    0,    0,    0,    0,    0}));
    f.id = 0x7E8;
    f.extended = false;
    f.data = {1, 2, 3, 4, 5, 6, 7, 8};
    // Skips the 16-byte record header.
    EXPECT_EQ(PcapFrameRecord(f).substr(16), Bytes({0, 0, 0x07, 0xE8, 8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

}  // namespace
}  // namespace qlq::app
