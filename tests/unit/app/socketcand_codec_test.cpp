// socketcand's raw mode as python-can speaks it: commands in, frames out, and the message framing.
#include "socketcand_codec.h"

#include <gtest/gtest.h>

namespace qlq::app {
namespace {

using Kind = SocketcandCommand::Kind;

TEST(SocketcandCodec, SendTakesWhatPythonCanWrites) {
    // python-can writes identifier and length in hex without padding, the bytes in lower-case hex.
    SocketcandCommand c = ParseSocketcandCommand(" send 7DF 8 2 1 0 0 0 0 0 0 ");
    // The parser's error text is streamed into the check, so a refused command shows its reason.
    // ASSERT ends the test here, because the frame fields mean nothing unless the kind is kSend.
    ASSERT_EQ(c.kind, Kind::kSend) << c.error;
    EXPECT_EQ(c.frame.id, 0x7DFu);
    // Three digits, as in 7DF, make a standard 11-bit identifier; the digit count decides this and
    // not the value.
    EXPECT_FALSE(c.frame.extended);
    EXPECT_EQ(c.frame.data, (std::vector<uint8_t>{2, 1, 0, 0, 0, 0, 0, 0}));
    c = ParseSocketcandCommand("send 18DB33F1 3 02 01 ff");
    ASSERT_EQ(c.kind, Kind::kSend) << c.error;
    EXPECT_TRUE(c.frame.extended);
    EXPECT_EQ(c.frame.data, (std::vector<uint8_t>{2, 1, 0xFF}));
    // More than three digits make a 29-bit identifier of any value, as in candump.
    c = ParseSocketcandCommand("send 00000123 0");
    ASSERT_EQ(c.kind, Kind::kSend) << c.error;
    EXPECT_TRUE(c.frame.extended);
    EXPECT_TRUE(c.frame.data.empty());
}

// "open" without a bus and "rawmode" with an extra word count as unknown commands, so the number
// of words is part of the match. In the send rows, 20000000 is one above the largest 29-bit
// identifier 1FFFFFFF, 123456789 has nine digits, and length A is hex for 10, above the limit of
// 8.
TEST(SocketcandCodec, OtherCommandsAndMalformedOnesWithTheirReason) {
    EXPECT_EQ(ParseSocketcandCommand("open can0").kind, Kind::kOpen);
    EXPECT_EQ(ParseSocketcandCommand("open can0").bus, "can0");
    EXPECT_EQ(ParseSocketcandCommand("rawmode").kind, Kind::kRawMode);
    EXPECT_EQ(ParseSocketcandCommand("echo").kind, Kind::kEcho);
    const struct {
        const char* body;
        const char* reason;
    } cases[] = {
        {"", "empty"},
        {"bcmmode", "unknown command bcmmode"},
        {"open", "unknown command open"},
        {"rawmode now", "unknown command rawmode"},
        {"send", "identifier"},
        {"send xyz 1 00", "identifier"},
        {"send 20000000 0", "identifier"},
        {"send 123456789 0", "identifier"},
        {"send 123 9", "length of 0 to 8"},
        {"send 123 A", "length of 0 to 8"},
        {"send 123 2 00", "has 1 data bytes for a length of 2"},
        {"send 123 1 00 11", "has 2 data bytes for a length of 1"},
        {"send 123 1 100", "one or two digits"},
        {"send 123 1 0G", "one or two digits"},
    };
    for (const auto& c : cases) {
        const SocketcandCommand command = ParseSocketcandCommand(c.body);
        EXPECT_EQ(command.kind, Kind::kMalformed) << c.body;
        // The reason only has to occur somewhere in the error, so the wording around it may change
        // without breaking the table.
        EXPECT_NE(command.error.find(c.reason), std::string::npos) << c.body << ": " << command.error;
    }
    EXPECT_EQ(SocketcandErrorMessage("why"), "< error why >");
}

TEST(SocketcandCodec, FramesCarryTheirTimeAndLeadingLineEnd) {
    CanFrame f;
    f.id = 0x0C9;
    f.micros = 1700000000000042ull;
    f.data = {0x0C, 0x9B};
    // The microseconds split into 1700000000 whole seconds and a fraction padded to six digits,
    // 000042. The identifier is padded to three digits, or to eight when extended.
    EXPECT_EQ(SocketcandFrameMessage(f), "\n< frame 0C9 1700000000.000042 0C9B >");
    f.id = 0x18DAF110;
    f.extended = true;
    f.data.clear();
    f.micros = 3;
    // An empty data field keeps its place, so that readers splitting at spaces find three fields.
    EXPECT_EQ(SocketcandFrameMessage(f), "\n< frame 18DAF110 0.000003  >");
}

TEST(SocketcandCodec, SplitterSkipsWhatLiesBetweenMessagesAndCutsOverlongOnes) {
    SocketcandSplitter splitter;
    // The second message stops at "rawm" without its closing bracket. Next must return false and
    // keep that piece until the next Feed completes it.
    const std::string first = "junk< open can0 >\n < rawm";
    splitter.Feed(first.data(), first.size());
    std::string body;
    ASSERT_TRUE(splitter.Next(body));
    // The body is everything between the brackets, spaces included; trimming them is left to
    // ParseSocketcandCommand.
    EXPECT_EQ(body, " open can0 ");
    EXPECT_FALSE(splitter.Next(body));
    // The hundred zeros form a single data token, so however much of it is kept, it has more than
    // two digits and cannot pass as a byte.
    const std::string rest = "ode >< send 123 1 " + std::string(100, '0') + " >< echo >";
    splitter.Feed(rest.data(), rest.size());
    ASSERT_TRUE(splitter.Next(body));
    EXPECT_EQ(ParseSocketcandCommand(body).kind, Kind::kRawMode);
    ASSERT_TRUE(splitter.Next(body));
    EXPECT_EQ(ParseSocketcandCommand(body).kind, Kind::kMalformed);  // not a valid send cut short
    ASSERT_TRUE(splitter.Next(body));
    EXPECT_EQ(ParseSocketcandCommand(body).kind, Kind::kEcho);
}

}  // namespace
}  // namespace qlq::app
