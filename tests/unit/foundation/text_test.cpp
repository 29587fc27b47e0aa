#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "foundation/format.h"
#include "foundation/strings.h"
#include "foundation/time_text.h"
#include "foundation/wide_string.h"

namespace qlq {
namespace {

TEST(TextConversion, WideToUtf8EncodesEachUnitOnItsOwn) {
    struct Case {
        std::u16string wide;
        std::string utf8;
    };
    // Units below 0x80 take one byte, those up to 0x7FF two and the rest three. For example 0x20AC
    // splits into 0010, 000010 and 101100, giving E2 82 AC. The surrogate pair becomes two
    // three-byte sequences instead of one of four bytes, and every row must convert back
    // unchanged.
    const Case cases[] = {
        {u"\x7F", "\x7F"},
        {u"\x80", "\xC2\x80"},
        {u"\x7FF", "\xDF\xBF"},
        {u"\x20AC", "\xE2\x82\xAC"},
        {u"\xFFFF", "\xEF\xBF\xBF"},
        {std::u16string(1, char16_t(0xD83D)) + char16_t(0xDE00),
         "\xED\xA0\xBD\xED\xB8\x80"},  // as they stand
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.utf8, WideToUtf8(c.wide));
        EXPECT_EQ(c.wide, Utf8ToWide(c.utf8));
    }
    // The explicit length 5 keeps the embedded zero in the string; a plain literal would end there
    // and prove nothing.
    EXPECT_EQ("ab", WideToUtf8(std::u16string(u"ab\0cd", 5)));  // stops at a zero unit
    EXPECT_EQ("a", WideToUtf8(u"abc", 1));
}

// The number of bytes taken depends on the lead byte alone, and the following bytes are not
// checked. In "\x80\x41", 0x80 & 0x1F is 0 and 0x41 & 0x3F is 1, so the result is the single unit
// 1 and the 'A' is used up.
TEST(TextConversion, Utf8ToWideFollowsTheLeadByte) {
    EXPECT_EQ(u"\x20AC", Utf8ToWide("\xE2\x82\xAC"));
    // A stray continuation byte is read as a two-byte lead.
    EXPECT_EQ(std::u16string(1, char16_t(((0x80 & 0x1F) << 6) | 0x01)), Utf8ToWide("\x80\x41"));
    // A sequence cut short by the end (or by the unit limit) ends the conversion.
    EXPECT_EQ(u"a", Utf8ToWide("a\xE2\x82"));
    // The limit counts input bytes: three cover "a" and two of the euro sign's three bytes, so the
    // sign is dropped.
    EXPECT_EQ(u"a", Utf8ToWide("a\xE2\x82\xAC", 3));
    EXPECT_EQ(u"a", Utf8ToWide(std::string("a\0b", 3)));
}

TEST(TextConversion, Latin1) {
    EXPECT_EQ(u"\xE9", Latin1ToWide("\xE9"));
    // Units above 0xFF lose their high byte, so 0x20AC becomes 0xAC and cannot be converted back.
    EXPECT_EQ("\xAC", WideToLatin1(u"\x20AC"));
    EXPECT_EQ("caf\xC3\xA9", Latin1ToUtf8("caf\xE9"));
    EXPECT_EQ("caf\xE9", Utf8ToLatin1("caf\xC3\xA9"));
    EXPECT_EQ("ab", Latin1ToUtf8("abc", 2));
}

TEST(TextConversion, SystemWideStringsCombineSurrogates) {
    const std::string utf8 = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // A e-acute euro grinning-face
    const std::wstring wide = Utf8ToWString(utf8);
    // Four characters are encoded; the last lies above U+FFFF and needs two units where wchar_t
    // has 16 bits.
    EXPECT_EQ(sizeof(wchar_t) == 2 ? 5u : 4u, wide.size());
    EXPECT_EQ(utf8, WStringToUtf8(wide));
    // 0xC3 announces a continuation byte that 'a' is not, so it becomes one U+FFFD and 'a' is
    // kept. The literals are split because "\xC3a" would be read as one longer hex escape.
    EXPECT_EQ(
        L"\xFFFD"
        L"a",
        Utf8ToWString("\xC3"
                      "a"));
}

TEST(Strings, TrimCompareBeginsEnds) {
    EXPECT_EQ("a b", Trim(" \t\r\na b\n\r "));
    EXPECT_EQ("a ", TrimLeft("  a "));
    EXPECT_EQ(" a", TrimRight(" a\r\n"));
    EXPECT_EQ("", Trim(" \t "));
    EXPECT_EQ(0, CompareIgnoreCase("OVJ2534_Debug", "ovj2534_DEBUG"));
    // Only the sign of the result is checked, not its size.
    EXPECT_LT(CompareIgnoreCase("abc", "ABD"), 0);
    EXPECT_GT(CompareIgnoreCase("abcd", "ABC"), 0);
    EXPECT_TRUE(BeginsWith("usb://x", "usb://"));
    // An empty prefix or suffix counts as no match, unlike the usual convention.
    EXPECT_FALSE(BeginsWith("usb://x", ""));
    EXPECT_FALSE(BeginsWith("us", "usb"));
    EXPECT_TRUE(EndsWith("file.tr", ".tr"));
    EXPECT_FALSE(EndsWith("file.tr", ""));
    EXPECT_FALSE(EndsWith("r", ".tr"));
}

TEST(Strings, ParseIntegers) {
    struct Case {
        const char* text;
        int base;
        uint32_t value;
        bool failed;
    };
    const Case unsignedCases[] = {
        {"1F", 16, 0x1F, false},
        {"0x1F", 16, 0x1F, false},
        {"  42xyz", 10, 42, false},
        {"FFFFFFFF", 16, 0xFFFFFFFF, false},
        {"100000000", 16, 0xFFFFFFFF, true},
        {"", 16, 0, true},
        {"zz", 16, 0, true},
        {"0x", 16, 0, false},
        {"-1", 10, 0xFFFFFFFF, false},
        {"010", 0, 8, false},
        {"0x10", 0, 16, false},
    };
    for (const Case& c : unsignedCases) {
        bool failed = !c.failed;
        EXPECT_EQ(c.value, ParseUInt32(c.text, c.base, &failed)) << c.text;
        EXPECT_EQ(c.failed, failed) << c.text;
    }
    bool failed = true;
    EXPECT_EQ(-12, ParseInt32("-12", 10, &failed));
    EXPECT_FALSE(failed);
    EXPECT_EQ(INT32_MIN, ParseInt32("-2147483648", 10, &failed));
    EXPECT_FALSE(failed);
    EXPECT_EQ(INT32_MAX, ParseInt32("2147483648", 10, &failed));
    EXPECT_TRUE(failed);
    EXPECT_EQ(INT32_MIN, ParseInt32("-99999999999999999999", 10, &failed));
    EXPECT_TRUE(failed);
}

std::string_view FormatIntoSmallBuffer(char (&stack)[16], std::string* spill, const char* format, ...)
    QLQ_PRINTF(3, 4);
std::string_view FormatIntoSmallBuffer(char (&stack)[16], std::string* spill, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string_view text = FormatVInto(stack, sizeof stack, spill, format, args);
    va_end(args);
    return text;
}

// A text that fits stays in the caller's buffer; a longer one (and one exactly the buffer's size,
// which leaves no room for the terminator) goes whole to the spill string.
TEST(Format, IntoTheCallersBufferOrTheSpill) {
    char stack[16];
    std::string spill;
    std::string_view text = FormatIntoSmallBuffer(stack, &spill, "%s=%u", "abc", 42u);
    EXPECT_EQ(text, "abc=42");
    EXPECT_EQ(text.data(), stack);
    EXPECT_TRUE(spill.empty());
    for (const char* longer : {"0123456789abcde", "0123456789abcdef and a long tail"}) {
        text = FormatIntoSmallBuffer(stack, &spill, "%s!", longer);
        EXPECT_EQ(text, std::string(longer) + "!");
        EXPECT_EQ(text.data(), spill.data());
    }
}

// Format's own conversions, and the ones it leaves to the C library, give what snprintf gives.
template <class... Args>
void ExpectLikeSnprintf(const char* format, Args... args) {
    char expected[1024];
    std::snprintf(expected, sizeof expected, format, args...);
    EXPECT_EQ(Format(format, args...), expected) << format;
    LineBuilder line;
    line.AppendFormat(format, args...);
    EXPECT_EQ(line.View(), expected) << format;
}

TEST(Format, ConversionsAsSnprintf) {
    ExpectLikeSnprintf("plain text, no conversion");
    ExpectLikeSnprintf("%u|%u|%d|%d|%i", 0u, 4294967295u, -2147483647 - 1, 2147483647, -5);
    ExpectLikeSnprintf("0x%08x 0x%08X %04X %02X %X %x", 0xABCDu, 0xDEADBEEFu, 0x12345u, 7u, 0u, 0xFFu);
    ExpectLikeSnprintf("%lu %llu %llX %08lX %zu", 123456789012ul, 18446744073709551615ull,
                       0xFEDCBA9876543210ull, 0x1Ful, size_t(42));
    ExpectLikeSnprintf("[%5d][%-5d][%05d][%-05d][%3u][%02d]", -42, -42, -42, 42, 123456u, 7);
    ExpectLikeSnprintf("[%s][%10s][%-10s][%.3s][%.*s][%*s][%-*s]", "abc", "abc", "abc", "abcdef", 2, "xyz",
                       -6, "l", 4, "r");
    ExpectLikeSnprintf("%c%c%% done%%", 'o', 'k');
    ExpectLikeSnprintf("%hhu %hu %hhd %hd", 300, 70000, 200, 40000);
    // Left to the C library.
    ExpectLikeSnprintf("%10.3f %+d %#x % d %.5u %p|%s", 3.14159, 5, 255u, 3, 42u, static_cast<void*>(nullptr),
                       static_cast<const char*>(nullptr));
    const std::string longer(600, 'z');
    ExpectLikeSnprintf("%s and %u", longer.c_str(), 9u);
}

// A width or precision past INT_MAX is the C library's to judge (glibc refuses it, mingw's reads
// its own wrapped number), never a signed overflow in the digit loop or a number wrapped by it.
TEST(Format, OverlongCountIsTheCLibrarys) {
    // Strings, so that the compiler does not refuse the formats it would see.
    for (const std::string format : {"x%.99999999999s|", "x%18446744073709551621s|"}) {
        const int n = std::snprintf(nullptr, 0, format.c_str(), "abc");
        std::string expected(n < 0 ? 0 : size_t(n) + 1, '\0');
        if (n >= 0) {
            std::snprintf(expected.data(), expected.size(), format.c_str(), "abc");
            expected.pop_back();
        }
        EXPECT_EQ(Format(format.c_str(), "abc"), expected) << format;
    }
}

// A line keeps every piece in order across the move from the stack to the heap, whichever piece
// (text or formatted) first passes the stack's 512 characters.
TEST(Format, LineBuilderKeepsEveryPieceAcrossTheSpill) {
    for (const size_t before : {size_t(0), size_t(500), size_t(510), size_t(512)}) {
        SCOPED_TRACE(before);
        LineBuilder line;
        line.Append(std::string(before, 'a'));
        line.AppendHexByte(0x9F);
        line.AppendFormat("|%s|%u", std::string(20, 'b').c_str(), 7u);
        line.Append('!');
        EXPECT_EQ(line.View(), std::string(before, 'a') + "9F|" + std::string(20, 'b') + "|7!");
    }
}

TEST(Time, SplitTimeMs) {
    struct Case {
        uint64_t ms;
        CalendarTime expected;
    };
    // Months count from 1 and weekdays from Sunday as 0, so Thursday, 1 January 1970, is 4. The
    // second row is the last millisecond of 29 February 2000, a leap day in a century year.
    const Case cases[] = {
        {0, {1970, 1, 1, 0, 0, 0, 0, 4}},
        {951782400000ULL + 86399999, {2000, 2, 29, 23, 59, 59, 999, 2}},
        {1709647629123ULL, {2024, 3, 5, 14, 7, 9, 123, 2}},
    };
    for (const Case& c : cases) {
        CalendarTime t = SplitTimeMs(c.ms);
        EXPECT_EQ(c.expected.year, t.year) << c.ms;
        EXPECT_EQ(c.expected.month, t.month) << c.ms;
        EXPECT_EQ(c.expected.day, t.day) << c.ms;
        EXPECT_EQ(c.expected.hour, t.hour) << c.ms;
        EXPECT_EQ(c.expected.minute, t.minute) << c.ms;
        EXPECT_EQ(c.expected.second, t.second) << c.ms;
        EXPECT_EQ(c.expected.millisecond, t.millisecond) << c.ms;
        EXPECT_EQ(c.expected.weekday, t.weekday) << c.ms;
    }
}

TEST(Time, TimeTextAndZoneOffset) {
    EXPECT_EQ("Never", FormatTimeText(0, 1, "Never"));
    // 19800000 ms are 330 minutes, hence 5 hours 30. Offsets are rounded to the nearest minute, so
    // 3600000 - 2 still gives "+0100" and -1 gives "+0000" with a plus sign.
    EXPECT_EQ("+0530", FormatZoneOffset(19800000));
    EXPECT_EQ("+0000", FormatZoneOffset(0));
    EXPECT_EQ("+0000", FormatZoneOffset(-1));  // clock reads a millisecond apart
    EXPECT_EQ("-0330", FormatZoneOffset(-12600000));
    EXPECT_EQ("+0100", FormatZoneOffset(3600000 - 2));
    const std::string text = FormatTimeText(1709647629123ULL, 1, "Never");
    EXPECT_EQ("Tue, 05 Mar 2024 14:07:09 ", text.substr(0, 26));
    // 26 characters of date and time are followed by a sign and four digits. The zone part depends
    // on the machine, so only its sign character is checked.
    ASSERT_EQ(31u, text.size());
    EXPECT_TRUE(text[26] == '+' || text[26] == '-');
    // The wall clocks differ by a whole-minute zone offset.
    const int64_t offset = static_cast<int64_t>(LocalTimeMs() - UtcTimeMs());
    EXPECT_LT(std::llabs(offset - (offset + 30000) / 60000 * 60000), 2000);
}

TEST(System, TempDirectoryEndsInOneSeparator) {
    EXPECT_EQ("C:\\Temp\\", WithTrailingSeparator("C:\\Temp\\", '\\'));
    EXPECT_EQ("C:\\Temp\\", WithTrailingSeparator("C:\\Temp", '\\'));
    EXPECT_EQ("/", WithTrailingSeparator("", '/'));
    const std::string temp = GetTempDirectory();
    // Guards the access to the last but one character below.
    ASSERT_GE(temp.size(), 2u);
    EXPECT_TRUE(temp.back() == '/' || temp.back() == '\\');
    EXPECT_NE(temp[temp.size() - 2], temp.back());
    EXPECT_TRUE(FileExists(temp));
}

TEST(System, FileExistsAndCanCreate) {
    const std::string dir = GetTempDirectory();
    // A directory counts as existing, with its trailing separator or without it.
    EXPECT_TRUE(FileExists(dir.substr(0, dir.size() - 1)));
    EXPECT_FALSE(FileExists(dir + "qlq-no-such-dir/file"));
    const std::string path = dir + "qlq_can_create_test.txt";
    EXPECT_TRUE(CanCreateFile(path));
    EXPECT_TRUE(FileExists(path));
    // CanCreateFile leaves the file it made on disk, so the test has to delete it.
    std::filesystem::remove(std::filesystem::u8path(path));
    EXPECT_FALSE(FileExists(path));
    EXPECT_FALSE(CanCreateFile(dir + "qlq-no-such-dir/file"));
}

TEST(System, EnvironmentIsReadLive) {
    const std::string name = "QLQ_FOUNDATION_TEST_VARIABLE";
    EXPECT_FALSE(GetEnvironment(name).has_value());
#ifdef _WIN32
    _putenv_s(name.c_str(), "0x1F");
#else
    setenv(name.c_str(), "0x1F", 1);
#endif
    EXPECT_EQ("0x1F", GetEnvironment(name).value_or("unset"));
#ifdef _WIN32
    // On Windows an empty value removes the variable.
    _putenv_s(name.c_str(), "");
#else
    unsetenv(name.c_str());
#endif
    EXPECT_FALSE(GetEnvironment(name).has_value());
    EXPECT_FALSE(GetEnvironment("").has_value());
}

TEST(System, OsDescriptionNamesTheSystem) {
    const std::string text = GetOsDescription();
#ifdef _WIN32
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(0u, text.rfind("Windows", 0)) << text;
#else
    EXPECT_FALSE(text.empty());
#endif
}

}  // namespace
}  // namespace qlq
