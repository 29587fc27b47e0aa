// candump log lines as can-utils writes them, and the ID[:MASK] filters such tools take.
#include "candump_log.h"

#include <gtest/gtest.h>

#include "command_line.h"

namespace qlq::app {
namespace {

TEST(CandumpLog, LinesRoundTripForBothIdentifierSizes) {
    CanFrame f;
    f.micros = 1436509052249713ull;
    f.id = 0x123;
    f.data = {0xDE, 0xAD, 0xBE, 0xEF};
    // The stamp splits at one million: 1436509052 seconds and 249713 microseconds. An 11-bit
    // identifier takes three hex digits, a 29-bit one eight.
    EXPECT_EQ(CandumpLine(f), "(1436509052.249713) can0 123#DEADBEEF");
    f.extended = true;
    f.id = 0x18DAF110;
    f.data.clear();
    // A tiny stamp shows that the fraction is padded to six digits.
    f.micros = 5;
    f.interface = "vcan1";
    EXPECT_EQ(CandumpLine(f), "(0.000005) vcan1 18DAF110#");

    CanFrame back;
    // Starts at a value other than the expected one, so the check for kData proves that the parser
    // set it.
    LoggedFrameKind kind = LoggedFrameKind::kError;
    std::string error;
    ASSERT_TRUE(ParseCandumpLine("(1436509052.249713) can0 7E8#0641000098180001  ", back, kind, &error))
        << error;
    EXPECT_EQ(kind, LoggedFrameKind::kData);
    EXPECT_EQ(back.micros, 1436509052249713ull);
    EXPECT_EQ(back.id, 0x7E8u);
    EXPECT_FALSE(back.extended);
    EXPECT_EQ(back.data.size(), 8u);
    // Parses into the same frame again, so the extended flag and the interface left by the
    // previous line must be overwritten.
    ASSERT_TRUE(ParseCandumpLine(CandumpLine(f), back, kind, &error)) << error;
    EXPECT_TRUE(back.extended);
    EXPECT_EQ(back.interface, "vcan1");
}

// The lines fail in turn for: no text, no parentheses, a short fraction, no '#', a four-digit
// identifier, 0x800 above the 11-bit limit, half a byte, nine data bytes, a non-hex digit, a
// trailing word that is no direction marker, and an identifier beyond 29 bits.
TEST(CandumpLog, MalformedLinesAreRefusedWithAReason) {
    for (const char* line :
         {"", "1436509052.249713 can0 123#00", "(14365.2497) can0 123#00", "(1436509052.249713) can0 123",
          "(1436509052.249713) can0 1234#00", "(1436509052.249713) can0 800#00",
          "(1436509052.249713) can0 123#001", "(1436509052.249713) can0 123#000102030405060708",
          "(1436509052.249713) can0 123#0G", "(1436509052.249713) can0 123#00 X",
          "(1436509052.249713) can0 40000000#00"}) {
        CanFrame f;
        LoggedFrameKind kind = LoggedFrameKind::kData;
        std::string error;
        EXPECT_FALSE(ParseCandumpLine(line, f, kind, &error)) << line;
        EXPECT_FALSE(error.empty()) << line;
    }
}

// The lines asc2log writes: a direction marker after the frame, and frames of other kinds than
// classic data frames, which are told apart rather than refused.
TEST(CandumpLog, DirectionMarkersAndOtherFrameKinds) {
    // An R straight after '#' makes a remote frame, while an R after a blank is the direction
    // marker, so "123#R R" has both. A second '#' marks an FD frame, and the identifier bit
    // 0x20000000 an error frame.
    const struct {
        const char* line;
        LoggedFrameKind kind;
        size_t dataSize;
    } kCases[] = {
        {"(1.000000) can0 123#1122334455667788 R", LoggedFrameKind::kData, 8},
        {"(1.000000) can1 18DAF110#0102 T", LoggedFrameKind::kData, 2},
        {"(1.000000) can0 123#R R", LoggedFrameKind::kRemote, 0},
        {"(1.000000) can0 123#R8", LoggedFrameKind::kRemote, 0},
        {"(1.000000) can0 123##01122334455667788 R", LoggedFrameKind::kFd, 0},
        {"(1.000000) can0 20000080#0000000000000000", LoggedFrameKind::kError, 0},
    };
    for (const auto& c : kCases) {
        CanFrame f;
        LoggedFrameKind kind = LoggedFrameKind::kData;
        std::string error;
        ASSERT_TRUE(ParseCandumpLine(c.line, f, kind, &error)) << c.line << ": " << error;
        EXPECT_EQ(kind, c.kind) << c.line;
        EXPECT_EQ(f.micros, 1000000u) << c.line;
        // For the other kinds only the kind and the stamp are checked, not the data.
        if (kind == LoggedFrameKind::kData) {
            EXPECT_EQ(f.data.size(), c.dataSize) << c.line;
        }
    }
}

TEST(CandumpLog, FiltersTakeIdAndMaskInHex) {
    const std::vector<CanIdFilter> filters = ParseCanIdFilters("7E8:7F8,0x18DAF110");
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[0].mask, 0x7F8u);
    EXPECT_FALSE(filters[0].extended);
    // Without a mask all 29 bits must match.
    EXPECT_EQ(filters[1].mask, 0x1FFFFFFFu);
    EXPECT_TRUE(filters[1].extended);
    CanFrame f;
    // 0x7EF & 0x7F8 is 0x7E8, which matches; 0x7DF & 0x7F8 is 0x7D8, which does not.
    f.id = 0x7EF;
    EXPECT_TRUE(PassesFilters(filters, f));
    f.id = 0x7DF;
    EXPECT_FALSE(PassesFilters(filters, f));
    f.id = 0x18DAF110;
    f.extended = true;
    EXPECT_TRUE(PassesFilters(filters, f));
    EXPECT_TRUE(ParseCanIdFilters("00000123")[0].extended) << "eight digits are a 29-bit identifier";
    // The mask must fit the identifier's size too: 0xFFF is wider than 11 bits. The next two fail
    // for an identifier past 29 bits and for an empty entry between commas.
    EXPECT_THROW(ParseCanIdFilters("7E8:FFF"), UsageError);
    EXPECT_THROW(ParseCanIdFilters("20000000"), UsageError);
    EXPECT_THROW(ParseCanIdFilters("7E8,,7E9"), UsageError);
}

}  // namespace
}  // namespace qlq::app
