// Reflash images as build tools write them: Intel HEX and Motorola S-records, good and broken.
#include "flash_image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace qlq::app {
namespace {

// Parses from memory through a stream, so the record tests need no file on disk.
FlashImage IntelHex(const std::string& text) {
    std::istringstream in(text);
    return ParseIntelHex(in);
}

FlashImage SRecord(const std::string& text) {
    std::istringstream in(text);
    return ParseSRecord(in);
}

std::string HexBytes(const std::vector<unsigned>& bytes) {
    std::string text;
    // Two digits and the terminating zero.
    char digits[3];
    for (unsigned b : bytes) {
        // The mask keeps one byte, which IntelRecord relies on: when its sum ends in 00, the
        // checksum comes out as 0x100 and must be written as 00.
        std::snprintf(digits, sizeof digits, "%02X", b & 0xFF);
        text += digits;
    }
    return text;
}

// One Intel HEX record with its length and checksum.
std::string IntelRecord(unsigned type, unsigned offset, const std::vector<unsigned>& data) {
    // The record's order is length, offset high byte, offset low byte, type, then data. The offset
    // must fit in 16 bits.
    std::vector<unsigned> b{unsigned(data.size()), offset >> 8, offset & 0xFF, type};
    b.insert(b.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (unsigned x : b) sum += x;
    // The checksum brings the sum of all bytes to 0 modulo 256. For an end record the bytes 00 00
    // 00 01 add up to 1, which gives FF and the line ":00000001FF".
    b.push_back(0x100 - (sum & 0xFF));
    return ":" + HexBytes(b) + "\n";
}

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
    const FlashImage image = IntelHex(hex);
    ASSERT_EQ(image.segments.size(), 2u);
    EXPECT_EQ(image.segments[0].address, 0x00010000u);  // segment address 0x1000 * 16, in address order
    EXPECT_EQ(image.segments[0].bytes, std::vector<uint8_t>{0x55});
    EXPECT_EQ(image.segments[1].address, 0x0001FFF0u);
    // 16 bytes from the first record and 2 from the second. Indexes 15 and 16 below are the two
    // sides of the seam at 0x00020000.
    ASSERT_EQ(image.segments[1].bytes.size(), 18u);
    EXPECT_EQ(image.segments[1].bytes[15], 0x0F);
    EXPECT_EQ(image.segments[1].bytes[16], 0x10);
    // The ignored start address is reported as a note and does not fail the parse.
    ASSERT_EQ(image.notes.size(), 1u);
    EXPECT_EQ(image.notes[0],
              "line 7: the start address record (type 05) is ignored; a download writes memory only");
}

TEST(FlashImage, SegmentAddressedDataWrapsInsideItsSegment) {
    // Segment 0x1000 (base 0x10000): a record at offset 0xFFFC of 8 bytes ends at 0x1FFFF and goes on
    // at the segment's start, 0x10000; under a linear address it simply crosses into 0x20000.
    const std::vector<unsigned> data{1, 2, 3, 4, 5, 6, 7, 8};
    // Record types in order: 02 sets the segment base, 03 is a start address, 00 carries the data,
    // 01 ends the file.
    const FlashImage segmented =
        IntelHex(IntelRecord(0x02, 0, {0x10, 0x00}) + IntelRecord(0x03, 0, {0, 0, 0, 0}) +
                 IntelRecord(0x00, 0xFFFC, data) + IntelRecord(0x01, 0, {}));
    // Only four bytes fit from offset 0xFFFC to 0xFFFF. Bytes 5 to 8 wrap to 0x10000, and as
    // segments come in address order, this tail is listed first.
    ASSERT_EQ(segmented.segments.size(), 2u);
    EXPECT_EQ(segmented.segments[0].address, 0x10000u);
    EXPECT_EQ(segmented.segments[0].bytes, (std::vector<uint8_t>{5, 6, 7, 8}));
    EXPECT_EQ(segmented.segments[1].address, 0x1FFFCu);
    EXPECT_EQ(segmented.segments[1].bytes, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(segmented.notes.size(), 1u);  // the start segment address (type 03)

    // The type 04 record supplies the upper 16 address bits, 0x0001, so the data runs without a
    // break from 0x1FFFC to 0x20003.
    const FlashImage linear = IntelHex(IntelRecord(0x04, 0, {0x00, 0x01}) + IntelRecord(0x00, 0xFFFC, data) +
                                       IntelRecord(0x01, 0, {}));
    ASSERT_EQ(linear.segments.size(), 1u);
    EXPECT_EQ(linear.segments[0].address, 0x1FFFCu);
    EXPECT_EQ(linear.segments[0].bytes.size(), 8u);
}

TEST(FlashImage, SRecordsOfEveryAddressSizeWithAndWithoutTheirOptionalRecords) {
    // An S0 header, then one data record each with a 2-, 3- and 4-byte address (S1, S2, S3). The
    // header is not data, so the S5 count used below is 3.
    const std::string data =
        "S00600004844521B\n"
        "S1051000AABB85\n"
        "S206020000CCDD4E\n"
        "S30700030000EEFF08\n";
    const FlashImage image = SRecord(data + "S5030003F9\nS9031000EC\n");
    ASSERT_EQ(image.segments.size(), 3u);
    EXPECT_EQ(image.segments[0].address, 0x1000u);
    EXPECT_EQ(image.segments[0].bytes, (std::vector<uint8_t>{0xAA, 0xBB}));
    EXPECT_EQ(image.segments[1].address, 0x020000u);
    EXPECT_EQ(image.segments[2].address, 0x00030000u);
    EXPECT_EQ(image.segments[2].bytes, (std::vector<uint8_t>{0xEE, 0xFF}));
    EXPECT_TRUE(image.notes.empty());

    // As srec_cat writes them: a count, no termination record. Either one alone says the file is whole.
    EXPECT_TRUE(SRecord(data + "S5030003F9\n").notes.empty());
    EXPECT_TRUE(SRecord(data + "S9031000EC\n").notes.empty());
    // With neither a count nor a termination record the data is still returned, but a note says
    // that the end could not be confirmed.
    const FlashImage bare = SRecord(data);
    EXPECT_EQ(bare.segments.size(), 3u);
    ASSERT_EQ(bare.notes.size(), 1u);
    EXPECT_NE(bare.notes[0].find("no termination record"), std::string::npos);
}

struct BrokenImage {
    // Selects the parser: true for Intel HEX, false for S-records.
    bool intelHex;
    std::string text;
    // Only a part of the exception's text, so a case can pin the line number and the reason
    // without the whole wording.
    const char* message;
};

class BrokenImages : public ::testing::TestWithParam<BrokenImage> {};

TEST_P(BrokenImages, AreRefusedNamingTheLine) {
    const BrokenImage& c = GetParam();
    try {
        if (c.intelHex)
            IntelHex(c.text);
        else
            SRecord(c.text);
        // Reached only if the parser did not throw. FAIL records the failure and returns, so the
        // handler below does not run for it.
        FAIL() << "accepted: " << c.text;
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    FlashImage, BrokenImages,
    ::testing::Values(
        BrokenImage{true, ":0100000055AB\n:00000001FF\n", "line 1: checksum mismatch"},
        BrokenImage{true, ":0100000055AA\n", "no end-of-file record (type 01)"},
        BrokenImage{true, ":0200000055AA\n:00000001FF\n", "line 1: record length"},
        BrokenImage{true, "0100000055AA\n", "line 1: an Intel HEX record starts with ':'"},
        BrokenImage{true, ":0100000G55AA\n", "not hexadecimal"},
        BrokenImage{true, ":00000001FF\n", "no data records"},
        BrokenImage{true, ":0100000055AA\n:00000001FF\n:0100000055AA\n",
                    "line 3: data after the end-of-file"},
        BrokenImage{true, ":03000005000000F8\n:00000001FF\n", "line 1: start address record with a length"},
        // Both ranges: the new record's and the segment it runs into (merged from lines 1 and 2).
        BrokenImage{true,
                    IntelRecord(0, 0x1000, std::vector<unsigned>(16, 1)) +
                        IntelRecord(0, 0x1010, std::vector<unsigned>(16, 2)) + "\n" +
                        IntelRecord(0, 0x1018, std::vector<unsigned>(16, 3)) + IntelRecord(1, 0, {}),
                    "line 4: data at 0x00001018-0x00001027 overlaps 0x00001000-0x0000101F (lines 1 to 2)"},
        BrokenImage{true,
                    IntelRecord(0, 0x1008, {1, 2}) + IntelRecord(0, 0x1000, std::vector<unsigned>(9, 0)),
                    "line 2: data at 0x00001000-0x00001008 overlaps 0x00001008-0x00001009 (line 1)"},
        // 0xFFFF0000 + 0xFFFF and two bytes end past the 32-bit address space.
        BrokenImage{true, ":02000004FFFFFC\n:02FFFF00AABB9B\n:00000001FF\n",
                    "line 2: data beyond the 4 GiB address space"},
        BrokenImage{true, ":" + std::string(2000, '0') + "\n", "line 1: longer than 1024 characters"},
        BrokenImage{false, "S1051000AABB86\nS9031000EC\n", "line 1: checksum mismatch"},
        BrokenImage{false, "S4051000AABB85\nS9031000EC\n", "line 1: unknown or short record"},
        BrokenImage{false, "X1051000AABB85\n", "line 1: an S-record starts with S"},
        BrokenImage{false, "S1051000AABB85\nS5030002FA\n",
                    "line 2: the record count says 2 data records, the file has 1 before it"},
        BrokenImage{false, "S0030000FC\n\n", "no data records"},
        BrokenImage{false, "S9031000EC\nS1051000AABB85\n", "line 2: data after the termination"}));

// The input arrives as it is read: a stream of 120 MB of line ends that never exists in memory.
class LineEnds : public std::streambuf {
  public:
    // Holds one 64 KiB block of newlines and serves it again and again, so memory use does not
    // grow with the total.
    explicit LineEnds(size_t total) : left_(total), block_(64 * 1024, '\n') {}

  protected:
    // The stream calls this when its current block is used up. Each call offers the same block
    // again, cut to what is left, until the total is reached.
    int_type underflow() override {
        if (left_ == 0)
            return traits_type::eof();
        const size_t n = std::min(left_, block_.size());
        left_ -= n;
        setg(&block_[0], &block_[0], &block_[0] + n);
        // underflow reports the next character without consuming it; the pointers set above still
        // stand on it.
        return traits_type::to_int_type('\n');
    }

  private:
    size_t left_;
    std::string block_;
};

TEST(FlashImage, AFileOfLineEndsIsReadLineByLine) {
    // 120 << 20 is 125,829,120 bytes, or 1920 full blocks.
    LineEnds newlines(size_t{120} << 20);
    std::istream in(&newlines);
    try {
        ParseIntelHex(in);
        FAIL() << "accepted a file without records";
    } catch (const std::runtime_error& e) {
        // Compares the whole text: empty lines are skipped without an error of their own, and the
        // complaint about the missing end record carries no line number.
        EXPECT_STREQ(e.what(), "no end-of-file record (type 01)");
    }
}

// Inputs that are no image file: reading them would never end or would fill the memory.
TEST(FlashImage, OnlyRegularFilesAreRead) {
    // Passes only if ReadImage throws a runtime_error whose text contains the message.
    const auto refused = [](const std::string& path, ImageFormat format, const std::string& message) {
        try {
            ReadImage(path, format, 0);
            ADD_FAILURE() << "accepted " << path;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    };
    const std::string folder = ::testing::TempDir();
    refused(folder, ImageFormat::kIntelHex, "is a directory");
    refused(folder + "q4-no-such-image.bin", ImageFormat::kBinary, "cannot open");
    const std::string empty = folder + "q4-empty-image.bin";
    // Creates the file with no content; opening it again below truncates it and writes one record
    // with a bad checksum.
    std::ofstream(empty).close();
    refused(empty, ImageFormat::kBinary, "is empty");
    std::ofstream(empty) << ":0100000055AB\n";
    // Errors found while parsing are prefixed with the file name, ahead of the line number.
    refused(empty, ImageFormat::kIntelHex, "q4-empty-image.bin: line 1: checksum mismatch");
    std::remove(empty.c_str());
#ifndef _WIN32
    refused("/dev/zero", ImageFormat::kBinary, "/dev/zero is not a regular file");
    const std::string fifo = folder + "q4-image-fifo";
    // mkfifo fails if the name exists, so a leftover from an interrupted run is removed first.
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    refused(fifo, ImageFormat::kBinary,
            "is not a regular file");  // opening it would wait for a writer for ever
    std::remove(fifo.c_str());
#endif
}

TEST(FlashImage, FormatFollowsTheFileName) {
    // The upper-case extension shows that case does not matter.
    EXPECT_EQ(FormatOfFileName("ecu.HEX"), ImageFormat::kIntelHex);
    EXPECT_EQ(FormatOfFileName("ecu.s19"), ImageFormat::kSRecord);
    EXPECT_EQ(FormatOfFileName("ecu.srec"), ImageFormat::kSRecord);
    EXPECT_EQ(FormatOfFileName("ecu.bin"), ImageFormat::kBinary);
}

TEST(FlashImage, Crc32OfTheCheckValue) {
    const std::string text = "123456789";
    // 0xCBF43926 is the well-known result of standard CRC-32 for these nine digits.
    EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0xCBF43926u);
}

}  // namespace
}  // namespace qlq::app
