// Settings files as editors save them: UTF-8 with or without its byte order mark, UTF-16 of either
// byte order behind its mark; anything else is refused with the reason.
#include "foundation/settings_text.h"

#include <gtest/gtest.h>

#include <string>

namespace qlq {
namespace {

using namespace std::string_literals;

// The UTF-16 form of `text` (characters below U+0100 only) with the mark of its byte order.
std::string Utf16(const std::string& text, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : text) {
        const char units[2] = {c, '\0'};
        out += bigEndian ? std::string{units[1], units[0]} : std::string{units[0], units[1]};
    }
    return out;
}

TEST(SettingsText, EveryEncodingOfAnEditorReadsAsUtf8) {
    const std::string line = "OVJ2534_DEVICE=tcp://h\r\n";
    struct Case {
        const char* what;
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"UTF-8", line, line},
        {"UTF-8 behind its mark", "\xEF\xBB\xBF" + line, line},
        {"UTF-8 of several bytes", "\xEF\xBB\xBF; Gr\xC3\xBC\xC3\x9F\x65 \xF0\x9F\x98\x80\n",
         "; Gr\xC3\xBC\xC3\x9F\x65 \xF0\x9F\x98\x80\n"},
        {"UTF-16 little-endian", Utf16(line, false), line},
        {"UTF-16 big-endian", Utf16(line, true), line},
        // U+00FC, U+20AC and U+1F600 (a surrogate pair) in little-endian units.
        {"UTF-16 beyond Latin-1", "\xFF\xFE\xFC\x00\xAC\x20\x3D\xD8\x00\xDE"s,
         "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"an empty file", "", ""},
        {"only the UTF-16 mark", "\xFF\xFE", ""},
    };
    for (const Case& c : cases) {
        std::string reason;
        EXPECT_EQ(DecodeSettingsText(c.bytes, &reason), c.text) << c.what;
        EXPECT_EQ(reason, "") << c.what;
    }
}

TEST(SettingsText, WhatIsNoSuchTextIsRefusedWithTheReason) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"Latin-1, not UTF-8", "; Gr\xFC\xDF\x65\n", "not valid UTF-8"},
        {"a sequence cut at the end", "OVJ2534_DEVICE=\xE2\x82", "not valid UTF-8"},
        {"an overlong form", "\xC0\xAF", "not valid UTF-8"},
        {"a surrogate in UTF-8", "\xED\xA0\x80", "not valid UTF-8"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "not valid UTF-8"},
        {"UTF-16 without its mark", "O\0V\0J\0"s, "not valid UTF-8"},
        {"UTF-16 of an odd length", "\xFF\xFEO\0V"s, "not valid UTF-16"},
        {"an unpaired high surrogate", "\xFF\xFE\x3D\xD8O\0"s, "not valid UTF-16"},
        {"a lone low surrogate", "\xFE\xFF\xDE\x00"s, "not valid UTF-16"},
        {"a NUL character in UTF-16", "\xFF\xFEO\0\0\0"s, "not valid UTF-16"},
    };
    for (const Case& c : cases) {
        std::string reason;
        EXPECT_EQ(DecodeSettingsText(c.bytes, &reason), std::nullopt) << c.what;
        EXPECT_EQ(reason, c.reason) << c.what;
    }
}

}  // namespace
}  // namespace qlq
