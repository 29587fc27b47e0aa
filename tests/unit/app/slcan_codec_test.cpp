// The slcan commands as python-can and slcand send them, and the lines the adapter answers with.
#include "slcan_codec.h"

#include <gtest/gtest.h>

namespace qlq::app {
namespace {

using Kind = SlcanCommand::Kind;

TEST(SlcanCodec, CommandsAreRecognisedAndAnythingElseIsMalformed) {
    // A send command is a letter, the identifier in three (t, r) or eight (T, R) hex digits, one
    // length digit and the data: "t7DF0" is identifier 7DF with length 0.
    const struct {
        const char* line;
        Kind kind;
    } cases[] = {
        {"S0", Kind::kSetBitrate},
        {"O", Kind::kOpen},
        {"L", Kind::kListenOnly},
        {"C", Kind::kClose},
        {"V", Kind::kVersion},
        {"v", Kind::kSoftwareVersion},
        {"N", Kind::kSerialNumber},
        {"F", Kind::kStatusFlags},
        {"Z1", Kind::kTimestamps},
        {"t7DF0", Kind::kSend},
        {"T1FFFFFFF0", Kind::kSend},
        {"r1230", Kind::kSendRemote},
        {"R18DAF1108", Kind::kSendRemote},
        // malformed: unknown, extra characters, a rate past S8, a timestamp switch other than 0/1,
        // an identifier too long, too short or too large, a length past 8, data of the wrong size or
        // not hex, a remote frame with data
        {"", Kind::kMalformed},
        {"X", Kind::kMalformed},
        {"OO", Kind::kMalformed},
        {"S9", Kind::kMalformed},
        {"S", Kind::kMalformed},
        {"Z2", Kind::kMalformed},
        {"t12", Kind::kMalformed},
        {"t8000", Kind::kMalformed},
        {"T200000000", Kind::kMalformed},
        {"T1234567", Kind::kMalformed},
        {"t1239", Kind::kMalformed},
        {"t1232AA", Kind::kMalformed},
        {"t1231AABB", Kind::kMalformed},
        {"t1231G0", Kind::kMalformed},
        {"r1231AA", Kind::kMalformed},
    };
    // The quotes keep the empty line visible in a failure message.
    for (const auto& c : cases) EXPECT_EQ(ParseSlcanCommand(c.line).kind, c.kind) << '"' << c.line << '"';
}

TEST(SlcanCodec, RatesIdentifiersAndDataAreTaken) {
    // The digit picks from a fixed list of rates; it is not a rate itself.
    EXPECT_EQ(ParseSlcanCommand("S0").bitrate, 10000u);
    EXPECT_EQ(ParseSlcanCommand("S6").bitrate, 500000u);
    EXPECT_EQ(ParseSlcanCommand("S8").bitrate, 1000000u);
    EXPECT_TRUE(ParseSlcanCommand("Z1").timestamps);
    EXPECT_FALSE(ParseSlcanCommand("Z0").timestamps);

    // Lower-case hex is accepted too. It splits into identifier 7df, length 3 and data 02 01 00.
    SlcanCommand c = ParseSlcanCommand("t7df3020100");
    EXPECT_EQ(c.frame.id, 0x7DFu);
    EXPECT_FALSE(c.frame.extended);
    EXPECT_EQ(c.frame.data, (std::vector<uint8_t>{0x02, 0x01, 0x00}));
    // Splits into identifier 18DB33F1, length 8 and eight data bytes.
    c = ParseSlcanCommand("T18DB33F18020100AAAAAAAAAA");
    EXPECT_EQ(c.frame.id, 0x18DB33F1u);
    EXPECT_TRUE(c.frame.extended);
    EXPECT_EQ(c.frame.data.size(), 8u);
    // A remote frame may state length 8, yet it carries no data.
    EXPECT_TRUE(ParseSlcanCommand("r1238").frame.data.empty());
}

TEST(SlcanCodec, FrameLinesWithAndWithoutTimestamp) {
    CanFrame f;
    f.id = 0x7E8;
    f.data = {0x06, 0x41, 0x00};
    EXPECT_EQ(SlcanFrameLine(f, std::nullopt), "t7E83064100\r");
    // Milliseconds within the minute: 61,234 ms is 1,234 (0x04D2).
    EXPECT_EQ(SlcanFrameLine(f, 61234), "t7E8306410004D2\r");
    f.id = 0x18DAF110;
    f.extended = true;
    f.data.clear();
    // The last 0 is the length digit of a frame without data.
    EXPECT_EQ(SlcanFrameLine(f, std::nullopt), "T18DAF1100\r");
}

TEST(SlcanCodec, DeviceTextsBecomeAnswersThatCannotBreakTheLine) {
    // Major and minor take two digits each and the third part is dropped; the 4 in the name is not
    // taken for a version. Below, a major of 123 is capped at 99, and a text without a number
    // gives 0000.
    EXPECT_EQ(SlcanVersionLine("Q4SIM 1.4.2"), "V0104\r");
    EXPECT_EQ(SlcanVersionLine("7.30"), "V0730\r");
    EXPECT_EQ(SlcanVersionLine("FW 123.5"), "V9905\r");
    EXPECT_EQ(SlcanVersionLine("no number"), "V0000\r");
    // Keeps the last four letters or digits. Shorter serials are filled with zeros on the left,
    // and the dash in "A-B" is dropped.
    EXPECT_EQ(SlcanSerialLine("Q4S000123"), "N0123\r");
    EXPECT_EQ(SlcanSerialLine("A-B"), "N00AB\r");
    EXPECT_EQ(SlcanSerialLine(""), "N0000\r");
    // The carriage return inside the text must go, as it would end the answer early.
    EXPECT_EQ(SlcanTextLine('v', "Q4\r\a 1.0"), "vQ4 1.0\r");
    // The two flags combine to 0x09, written as two hex digits.
    EXPECT_EQ(SlcanStatusLine(kSlcanReceiveQueueFull | kSlcanDataOverrun), "F09\r");
}

TEST(SlcanCodec, SplitterCutsLinesAcrossReadsAndMarksOverlongOnes) {
    SlcanLineSplitter splitter;
    std::string line;
    splitter.Feed("S6\rO", 4);
    ASSERT_TRUE(splitter.Next(line));
    EXPECT_EQ(line, "S6");
    EXPECT_FALSE(splitter.Next(line));  // "O" waits for its '\r'
    // The first '\r' completes the waiting "O", and the line ends after it make only empty lines.
    // The 100 digits are too long for a command, and "C" ends with '\n' instead of '\r'.
    const std::string rest = "\r\n\r\r" + std::string(100, '1') + "\rC\n";
    splitter.Feed(rest.data(), rest.size());
    std::vector<std::string> lines;
    while (splitter.Next(line)) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);  // empty lines ask nothing
    EXPECT_EQ(lines[0], "O");
    // The overlong line still comes out, once, in a form that parses as malformed, so it is not
    // lost and the "C" after it is read normally.
    EXPECT_EQ(ParseSlcanCommand(lines[1]).kind, Kind::kMalformed);
    EXPECT_EQ(lines[2], "C");
}

}  // namespace
}  // namespace qlq::app
