// Reflash images as build tools write them: Intel HEX and Motorola S-records, good and broken.
#include "flash_image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace qlq::app {
namespace {

TEST(FlashImage, IntelHexRecordsMergeIntoSegmentsAcrossAddressRecords) {
    // Two adjacent records at 0x0001FFF0 and 0x00020000 (after an extended linear address record)
    // are one segment; data at 0x00030000 is another. A start address record is not data.
    const std::string hex =
        ":020000040001F9\n"
        ":10FFF000000102030405060708090A0B0C0D0E0F89\r\n"
        ":020000040002F8\n"
        ":020000001011DD\n"
        ":020000021000EC\n"
        ":0100000055AA\n"
        ":0400000500000000F7\n"
        ":00000001FF\n";
    const std::vector<ImageSegment> segments = ParseIntelHex(hex);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].address, 0x00010000u);  // segment address 0x1000 * 16, in address order
    EXPECT_EQ(segments[0].bytes, std::vector<uint8_t>{0x55});
    EXPECT_EQ(segments[1].address, 0x0001FFF0u);
    ASSERT_EQ(segments[1].bytes.size(), 18u);
    EXPECT_EQ(segments[1].bytes[15], 0x0F);
    EXPECT_EQ(segments[1].bytes[16], 0x10);
}

TEST(FlashImage, SRecordsOfEveryAddressSize) {
    const std::string srec =
        "S00600004844521B\n"
        "S1051000AABB85\n"
        "S206020000CCDD4E\n"
        "S30700030000EEFF08\n"
        "S5030003F9\n"
        "S9031000EC\n";
    const std::vector<ImageSegment> segments = ParseSRecord(srec);
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0].address, 0x1000u);
    EXPECT_EQ(segments[0].bytes, (std::vector<uint8_t>{0xAA, 0xBB}));
    EXPECT_EQ(segments[1].address, 0x020000u);
    EXPECT_EQ(segments[2].address, 0x00030000u);
    EXPECT_EQ(segments[2].bytes, (std::vector<uint8_t>{0xEE, 0xFF}));
}

struct BrokenImage {
    bool intelHex;
    const char* text;
    const char* message;
};

class BrokenImages : public ::testing::TestWithParam<BrokenImage> {};

TEST_P(BrokenImages, AreRefusedNamingTheLine) {
    const BrokenImage& c = GetParam();
    try {
        if (c.intelHex)
            ParseIntelHex(c.text);
        else
            ParseSRecord(c.text);
        FAIL() << "accepted: " << c.text;
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    FlashImage, BrokenImages,
    ::testing::Values(
        BrokenImage{true, ":0100000055AB\n:00000001FF\n", "line 1: checksum mismatch"},
        BrokenImage{true, ":0100000055AA\n", "no end-of-file record"},
        BrokenImage{true, ":0200000055AA\n:00000001FF\n", "line 1: record length"},
        BrokenImage{true, "0100000055AA\n", "line 1: an Intel HEX record starts with ':'"},
        BrokenImage{true, ":0100000055AA\n:0100000055AA\n:00000001FF\n", "line 2: data overlaps"},
        BrokenImage{true, ":0100000G55AA\n", "not hexadecimal"},
        BrokenImage{true, ":00000001FF\n", "no data records"},
        BrokenImage{false, "S1051000AABB86\nS9031000EC\n", "line 1: checksum mismatch"},
        BrokenImage{false, "S1051000AABB85\n", "no termination record"},
        BrokenImage{false, "S4051000AABB85\nS9031000EC\n", "line 1: unknown or short record"},
        BrokenImage{false, "X1051000AABB85\n", "line 1: an S-record starts with S"},
        // 0xFFFF0000 + 0xFFFF and two bytes end past the 32-bit address space.
        BrokenImage{true, ":02000004FFFFFC\n:02FFFF00AABB9B\n:00000001FF\n",
                    "line 2: data beyond the 4 GiB address space"},
        BrokenImage{false, "S9031000EC\nS1051000AABB85\n", "line 2: data after the termination"}));

// Inputs that are no image file: reading them would never end or would fill the memory.
TEST(FlashImage, OnlyRegularFilesAreRead) {
    const auto refused = [](const std::string& path, const std::string& message) {
        try {
            ReadImage(path, ImageFormat::kBinary, 0);
            ADD_FAILURE() << "accepted " << path;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    };
    const std::string folder = ::testing::TempDir();
    refused(folder, "is not a regular file");
    refused(folder + "q4-no-such-image.bin", "cannot open");
    const std::string empty = folder + "q4-empty-image.bin";
    std::ofstream(empty).close();
    refused(empty, "is empty");
    std::remove(empty.c_str());
#ifndef _WIN32
    refused("/dev/zero", "/dev/zero is not a regular file");
    const std::string fifo = folder + "q4-image-fifo";
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    refused(fifo, "is not a regular file");  // opening it would wait for a writer for ever
    std::remove(fifo.c_str());
#endif
}

TEST(FlashImage, FormatFollowsTheFileName) {
    EXPECT_EQ(FormatOfFileName("ecu.HEX"), ImageFormat::kIntelHex);
    EXPECT_EQ(FormatOfFileName("ecu.s19"), ImageFormat::kSRecord);
    EXPECT_EQ(FormatOfFileName("ecu.srec"), ImageFormat::kSRecord);
    EXPECT_EQ(FormatOfFileName("ecu.bin"), ImageFormat::kBinary);
}

TEST(FlashImage, Crc32OfTheCheckValue) {
    const std::string text = "123456789";
    EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0xCBF43926u);
}

}  // namespace
}  // namespace qlq::app
