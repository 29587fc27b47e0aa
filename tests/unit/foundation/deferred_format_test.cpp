// A line kept as its format and arguments and formatted later gives exactly what vsnprintf gives now.
#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "foundation/format.h"

namespace qlq {
namespace {

struct Recorded {
    bool kept = false;
    bool refused = false;
    std::string text;
};

// Records into `room` bytes, then formats the record.
Recorded RecordAndRender(size_t room, const char* format, ...) {
    std::vector<char> buffer(room);
    Recorded result;
    size_t used = 0;
    va_list args;
    va_start(args, format);
    result.kept = RecordFormatArgs(buffer.data(), buffer.size(), &used, &result.refused, format, args);
    va_end(args);
    EXPECT_LE(used, room);
    if (result.kept) {
        EXPECT_TRUE(AppendRecordedFormat(result.text, format, std::string_view(buffer.data(), used)))
            << format;
    }
    return result;
}

template <class... Args>
void ExpectAsVsnprintf(const char* format, Args... args) {
    const int n = std::snprintf(nullptr, 0, format, args...);
    ASSERT_GE(n, 0) << format;
    std::string expected(size_t(n) + 1, '\0');
    std::snprintf(expected.data(), expected.size(), format, args...);
    expected.pop_back();
    const Recorded recorded = RecordAndRender(64 * 1024, format, args...);
    ASSERT_TRUE(recorded.kept) << format;
    EXPECT_EQ(recorded.text, expected) << format;
    // A line formatted at once reads the same, whichever C library routine it went through.
    EXPECT_EQ(Format(format, args...), expected) << format;
}

TEST(DeferredFormat, EveryConversionAndModifierAsVsnprintf) {
    ExpectAsVsnprintf("no conversion at all");
    ExpectAsVsnprintf("");
    ExpectAsVsnprintf("%d|%i|%d|%d|%i", 0, -1, INT_MIN, INT_MAX, 42);
    ExpectAsVsnprintf("%u|%x|%X|%o|%u", 0u, 0xDEADBEEFu, 0xabcdefu, 0777u, UINT_MAX);
    ExpectAsVsnprintf("[%5d][%-5d][%05d][%-05d][%+d][% d][%+05d][%#x][%#o][%#X][%#08x]", -42, -42, -42, 42, 7,
                      7, -7, 255u, 8u, 0xABu, 0x1Fu);
    ExpectAsVsnprintf("[%.3d][%.0d][%8.3d][%-8.3u][%.5x][%08.3d]", 7, 0, -7, 7u, 0xFu, 12);
    ExpectAsVsnprintf("[%*d][%-*d][%*d][%.*d][%.*d][%*.*d]", 6, 1, 6, 2, -6, 3, 4, 5, -1, 6, 8, 3, 9);
    ExpectAsVsnprintf("%hhd %hhu %hd %hu %hhx %hX", 200, 300, 40000, 70000, -1, -2);
    ExpectAsVsnprintf("%ld %lu %lx %lld %llu %llX", LONG_MIN, ULONG_MAX, 0x7FFFFFFFul, LLONG_MIN, ULLONG_MAX,
                      0xFEDCBA9876543210ull);
    ExpectAsVsnprintf("%zu %zd %zx %jd %ju %td %tu", SIZE_MAX, ptrdiff_t(-5), size_t(0xABC), INTMAX_MIN,
                      UINTMAX_MAX, PTRDIFF_MIN, ptrdiff_t(77));
    ExpectAsVsnprintf("[%c][%3c][%-3c][%c]", 'a', 'b', 'c', 0xE9);
    ExpectAsVsnprintf("[%s][%10s][%-10s][%.3s][%.*s][%*s][%-*s][%.0s][%.10s]", "abc", "abc", "abc", "abcdef",
                      2, "xyz", -6, "l", 4, "r", "gone", "short");
    ExpectAsVsnprintf("[%s][%5s][%-5s]", "", "", "");
    ExpectAsVsnprintf("[%c][%s][%.*s][%3c][%-*.*s]", 0, "\xC3\xA9\x80\xFF", -3, "negative", 0, -4, -1,
                      "\xFE");
    ExpectAsVsnprintf("[%p][%p][%20p][%-20p]", static_cast<void*>(nullptr), static_cast<void*>(&errno),
                      static_cast<void*>(nullptr), static_cast<void*>(&errno));
    ExpectAsVsnprintf("%f %e %g %a %F %E %G %A", 3.14159, -2.5e-300, 1e100, 1.0, 2.5, 0.0, -0.0, -1.5);
    ExpectAsVsnprintf("[%10.3f][%-10.2e][%+.0f][%#.0f][% g][%010.4g][%.*f][%*.*e]", 3.14159, 1234.5, 2.5, 3.0,
                      7.0, -1.25, 3, 0.1, 12, 2, 9.87654);
    ExpectAsVsnprintf("%f %e %g %.20g", DBL_MAX, DBL_MIN, DBL_TRUE_MIN, 0.1);
    ExpectAsVsnprintf("%f %F %e %g %5.1f %-6f|", NAN, -NAN, INFINITY, -INFINITY, NAN, INFINITY);
    ExpectAsVsnprintf("%lf %lg %Lf %Le %Lg %La", 1.5, 2.5, 1.0L / 3, LDBL_MAX, LDBL_MIN, 0.75L);
    ExpectAsVsnprintf("100%% %d%% %%%s%%", 5, "x");
    // Two '*' and a string beside numbers of every size, as a device line holds them.
    ExpectAsVsnprintf("%s() %-*.*s=0x%08X %llu %hhu %c%%", "SendByteProtocolCommand", 12, 4, "abcdefgh",
                      0xCAFEu, 1ull << 63, 255, '!');
}

TEST(DeferredFormat, LongTextsAsVsnprintf) {
    const std::string longText(10000, 'q');
    ExpectAsVsnprintf("<%s>", longText.c_str());
    ExpectAsVsnprintf("<%.9000s|%20.5s>", longText.c_str(), longText.c_str());
    ExpectAsVsnprintf("[%700d][%-700s][%.400f]", -1, "w", 1e-300);
    ExpectAsVsnprintf("%f", -DBL_MAX);
}

TEST(DeferredFormat, KeepsTheStringNotItsPointer) {
    char text[] = "before";
    std::vector<char> buffer(256);
    size_t used = 0;
    bool refused = false;
    const auto record = [&](const char* format, ...) {
        va_list args;
        va_start(args, format);
        const bool kept = RecordFormatArgs(buffer.data(), buffer.size(), &used, &refused, format, args);
        va_end(args);
        return kept;
    };
    ASSERT_TRUE(record("%s|%.3s", text, text));
    std::snprintf(text, sizeof text, "after");
    std::string rendered;
    ASSERT_TRUE(AppendRecordedFormat(rendered, "%s|%.3s", std::string_view(buffer.data(), used)));
    EXPECT_EQ(rendered, "before|bef");
}

// What cannot be kept is refused, and a caller formats it now; a copy that needs more room than it
// has says so rather than being refused.
TEST(DeferredFormat, RefusesWhatCannotBeKept) {
    int written = 0;
    const wchar_t wide[] = L"w";
    struct Case {
        Recorded recorded;
        bool refused;
    };
    const Case cases[] = {
        {RecordAndRender(256, "%d%n", 1, &written), true},
        {RecordAndRender(256, "%ls", wide), true},
        {RecordAndRender(256, "%lc", wint_t(L'w')), true},
        {RecordAndRender(256, "[%s]", static_cast<const char*>(nullptr)), true},
        {RecordAndRender(256, std::string("trailing %").c_str()), true},
        {RecordAndRender(256, std::string("%5%").c_str()), true},
        {RecordAndRender(256, std::string("%k").c_str()), true},
        {RecordAndRender(256, std::string("%99999999999d").c_str(), 1), true},
        {RecordAndRender(256, std::string("%---------------------------------5d").c_str(), 1), true},
        {RecordAndRender(7, "%d", 1), false},
        {RecordAndRender(16, "%s", "a string too long for sixteen bytes"), false},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.recorded.kept);
        EXPECT_EQ(c.recorded.refused, c.refused);
    }
    EXPECT_EQ(written, 0);
    EXPECT_TRUE(RecordAndRender(8, "%d", 1).kept);
}

TEST(DeferredFormat, ACopyThatDoesNotMatchTheFormatIsRefused) {
    std::string out;
    EXPECT_FALSE(AppendRecordedFormat(out, "%d", std::string_view("abc", 3)));
    EXPECT_FALSE(AppendRecordedFormat(out, "%s", std::string_view("\x05\0\0\0ab", 6)));
    EXPECT_TRUE(AppendRecordedFormat(out, "plain", std::string_view()));
}

}  // namespace
}  // namespace qlq
