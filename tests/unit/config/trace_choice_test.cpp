#include "trace_choice.h"

#include <gtest/gtest.h>

#include "ini_text.h"

namespace qlq::config {
namespace {

TEST(TraceChoice, ReadsWhatTheLibraryReads) {
    TraceChoice c = ReadTraceChoice("OVJ2534_DEBUG=crash\nOVJ2534_DEBUGFLAGS=0x20\n");
    EXPECT_TRUE(c.on);
    EXPECT_TRUE(c.flushEachLine);
    EXPECT_EQ(c.flags, 0x20u);
    // No flags, the library's "1" and an unreadable text all mean the default set.
    for (const char* text : {"OVJ2534_DEBUG=yes\n", "OVJ2534_DEBUG=on\nOVJ2534_DEBUGFLAGS=0x1\n",
                             "OVJ2534_DEBUG=1\nOVJ2534_DEBUGFLAGS=20\n"}) {
        c = ReadTraceChoice(text);
        EXPECT_TRUE(c.on) << text;
        EXPECT_FALSE(c.flushEachLine) << text;
        EXPECT_EQ(c.flags, DefaultTraceFlags()) << text;
    }
    EXPECT_FALSE(ReadTraceChoice("OVJ2534_DEBUG=2\n").on);
    EXPECT_FALSE(ReadTraceChoice("[s]\nOVJ2534_DEBUG=1\n").on);
}

TEST(TraceChoice, WritingOnAndOffKeepsTheUsersOtherKeys) {
    const std::string before =
        "OVJ2534_DEBUGFILE=C:\\t\\q.tr\r\nOVJ2534_DEBUGKEY=00112233445566778899AABBCCDDEEFF\r\n";
    const std::string on = WithTraceChoice(before, {true, true, 0x230});
    EXPECT_EQ(IniValue(on, "OVJ2534_DEBUG"), "CRASH");
    EXPECT_EQ(IniValue(on, "OVJ2534_DEBUGFLAGS"), "0x230");
    EXPECT_EQ(IniValue(on, "OVJ2534_DEBUGFILE"), "C:\\t\\q.tr");
    EXPECT_EQ(on.find("\n", 0), on.find("\r\n") + 1) << "line ends stay the file's";
    const TraceChoice back = ReadTraceChoice(on);
    EXPECT_TRUE(back.on && back.flushEachLine);
    EXPECT_EQ(back.flags, 0x230u);

    const std::string off = WithTraceChoice(on, {false, false, 0x230});
    EXPECT_FALSE(IniValue(off, "OVJ2534_DEBUG"));
    EXPECT_FALSE(ReadTraceChoice(off).on);
    EXPECT_EQ(IniValue(off, "OVJ2534_DEBUGKEY"), "00112233445566778899AABBCCDDEEFF");
}

TEST(TraceChoice, SupportCopiesLeaveTheKeysOut) {
    const std::string text = WithoutSecrets("OVJ2534_DEBUG=1\nOVJ2534_DEBUGKEY=0011\novj2534_debugxor=ab\n");
    EXPECT_EQ(text, "OVJ2534_DEBUG=1\nOVJ2534_DEBUGKEY=(not included)\nOVJ2534_DEBUGXOR=(not included)\n");
}

// The library's ini reader also takes "key: value" and an empty "[]" header back to the keys it
// reads; a key written any of these ways, in any section or commented out (an old key still opens
// old traces), stays out of a support copy.
TEST(TraceChoice, SupportCopiesLeaveOutKeysWrittenAnyWay) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"OVJ2534_DEBUGKEY: 0011\r\n", "OVJ2534_DEBUGKEY=(not included)\r\n"},
        {"[x]\nA=1\n[]\n  ovj2534_debugxor = ab", "[x]\nA=1\n[]\nOVJ2534_DEBUGXOR=(not included)"},
        {"\xEF\xBB\xBFOVJ2534_DEBUGKEY=0011\nOVJ2534_DEBUGKEY=22\n",
         "\xEF\xBB\xBFOVJ2534_DEBUGKEY=(not included)\nOVJ2534_DEBUGKEY=(not included)\n"},
        {";OVJ2534_DEBUGKEY=0011 the old one\nOVJ2534_DEBUGKEYS=1\n# A=B\n",
         ";OVJ2534_DEBUGKEY=(not included)\nOVJ2534_DEBUGKEYS=1\n# A=B\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(WithoutSecrets(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace qlq::config
