// The ini reader: sections, keys, quoting, comments and case-insensitive lookup.
#include "foundation/ini_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "foundation/time_text.h"

namespace qlq {
namespace {

PIniFile Parse(const std::string& text, bool escapes = false) {
    PFileMemoryBuffer stream;
    EXPECT_EQ(stream.OpenFifo(), PFILE_OK);
    EXPECT_EQ(stream.WriteText(text), PFILE_OK);
    PIniFile ini;
    ini.Load(stream, escapes);
    return ini;
}

const PIniEntry& EntryAt(const PIniFile& ini, const std::string& section, size_t index) {
    const PIniSection* s = ini.FindSection(section);
    EXPECT_NE(s, nullptr);
    return s->entries.at(index);
}

TEST(IniFile, TopOfFileKeysLandInTheEmptySection) {
    const PIniFile ini = Parse("OVJ2534_DEBUG=ON ;switch tracing on\r\n  ovj2534_debugflags : 0x20\r\n");
    EXPECT_EQ(ini.Value("OVJ2534_DEBUG", ""), "ON");
    EXPECT_EQ(EntryAt(ini, "", 0).comment, ";switch tracing on");
    EXPECT_EQ(ini.Value("OVJ2534_DEBUGFLAGS", ""), "0x20");  // a colon splits as well
    EXPECT_EQ(ini.Value("OVJ2534_DEBUGFILE", ""), "");
    EXPECT_EQ(ini.Value("OVJ2534_DEBUG", "Trace"), "");
}

TEST(IniFile, QuotedValuesKeepCommentCharactersAndTheCommentAfterThem) {
    const PIniFile ini = Parse("k = \"a;b\" junk #note\nopen = \"no end ; here\nempty=\"\"\n");
    const PIniEntry& k = EntryAt(ini, "", 0);
    EXPECT_EQ(k.value, "a;b");
    EXPECT_TRUE(k.quoted);
    EXPECT_EQ(k.comment, "#note");
    EXPECT_EQ(ini.Value("open", ""), "no end ; here");
    EXPECT_EQ(ini.Value("empty", ""), "");
    EXPECT_TRUE(EntryAt(ini, "", 2).quoted);
}

TEST(IniFile, EscapesOnlyWhenAsked) {
    const std::string text = "v=\"x\\\"y\\tz\\q\\\\w\\\n";
    EXPECT_EQ(Parse(text, true).Value("v", ""), "x\"y\tz\\w");
    // Without escape processing the backslash is plain text and the first quote closes.
    EXPECT_EQ(Parse(text, false).Value("v", ""), "x\\");
}

TEST(IniFile, SectionsMatchIgnoringCase) {
    const PIniFile ini = Parse(
        "top=1\n"
        "[Trace] ; the trace switches\n"
        "a=first\n"
        "[Other]\n"
        "a=other\n"
        "[trace]\n"
        "b=second\n"
        "a=duplicate\n");
    ASSERT_EQ(ini.SectionCount(), 3u);
    EXPECT_EQ(ini.SectionAt(1).name, "Trace");
    EXPECT_EQ(ini.SectionAt(1).comment, "; the trace switches");
    EXPECT_EQ(ini.Value("B", "TRACE"), "second");
    EXPECT_EQ(ini.Value("a", "trace"), "first");  // the first of duplicate keys
    EXPECT_EQ(ini.Value("a", "other"), "other");
    EXPECT_EQ(ini.Value("top", ""), "1");
}

TEST(IniFile, MalformedLinesBecomeEntriesAndCommentsAreKept) {
    const PIniFile ini = Parse("# comment line\n\n   \njust words\n[unclosed\nx=1\n");
    const PIniEntry& comment = EntryAt(ini, "", 0);
    EXPECT_EQ(comment.kind, PIniEntry::kCommentLine);
    EXPECT_EQ(comment.comment, "# comment line");
    const PIniEntry& words = EntryAt(ini, "", 1);
    EXPECT_EQ(words.kind, PIniEntry::kKey);
    EXPECT_EQ(words.key, "");
    EXPECT_EQ(words.value, "");
    EXPECT_EQ(ini.Value("x", "unclosed"), "1");
}

TEST(IniFile, LoadFromDisk) {
    const std::string path =
        GetTempDirectory() + "qlq_ini_file_test_" + std::to_string(std::random_device{}()) + ".ini";
    PIniFile ini;
    std::remove(path.c_str());
    EXPECT_FALSE(ini.Load(path, false));
    EXPECT_EQ(ini.SectionCount(), 0u);
    {
        PFileStdio file;
        ASSERT_EQ(file.Open(path, PFILE_ACCESS_WRITE, PFILE_CREATE_ALWAYS), PFILE_OK);
        ASSERT_EQ(file.WriteText("OVJ2534_DEBUG=YES\n"), PFILE_OK);
    }
    ASSERT_TRUE(ini.Load(path, false));
    EXPECT_EQ(ini.FileName(), path);
    EXPECT_EQ(ini.Value("ovj2534_debug", ""), "YES");
    ini.Clear();
    EXPECT_EQ(ini.FileName(), "");
    EXPECT_EQ(ini.Value("ovj2534_debug", ""), "");
    std::remove(path.c_str());
}

}  // namespace
}  // namespace qlq
