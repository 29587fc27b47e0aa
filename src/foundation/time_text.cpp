#include "foundation/time_text.h"

#include <cstdio>

#include "foundation/format.h"
#include "foundation/platform/clock.h"
#include "foundation/platform/environment.h"
#include "foundation/platform/file_system.h"

namespace qlq {

namespace {

constexpr uint64_t kMsPerDay = 86400000;
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

size_t Bound(size_t size, size_t maxUnits) {
    return size < maxUnits ? size : maxUnits;
}

}  // namespace

uint64_t LocalTimeMs() {
    return platform::LocalWallClockMs();
}

uint64_t UtcTimeMs() {
    return platform::UtcWallClockMs();
}

CalendarTime SplitTimeMs(uint64_t ms) {
    CalendarTime t;
    const uint64_t days = ms / kMsPerDay;
    uint64_t ofDay = ms % kMsPerDay;
    t.millisecond = static_cast<int>(ofDay % 1000);
    ofDay /= 1000;
    t.second = static_cast<int>(ofDay % 60);
    t.minute = static_cast<int>(ofDay / 60 % 60);
    t.hour = static_cast<int>(ofDay / 3600);
    t.weekday = static_cast<int>((days + 4) % 7);
    // Days since 1970-01-01 to a civil date, counting in 400-year eras that start on 1 March.
    const uint64_t z = days + 719468;
    const uint64_t era = z / 146097;
    const uint64_t doe = z - era * 146097;
    const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const uint64_t mp = (5 * doy + 2) / 153;
    t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
    return t;
}

std::string FormatZoneOffset(int64_t offsetMs) {
    int64_t minutes = (offsetMs >= 0 ? offsetMs + 30000 : offsetMs - 30000) / 60000;
    const char sign = minutes < 0 ? '-' : '+';
    if (minutes < 0)
        minutes = -minutes;
    return Format("%c%02d%02d", sign, static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
}

std::string FormatTimeText(uint64_t localMs, int style, const std::string& zeroText) {
    if (style != 1)
        return std::string();
    if (localMs == 0)
        return zeroText;
    const CalendarTime t = SplitTimeMs(localMs);
    const int64_t offset = static_cast<int64_t>(LocalTimeMs() - UtcTimeMs());
    return Format("%s, %02d %s %04d %02d:%02d:%02d %s", kWeekdays[t.weekday], t.day, kMonths[t.month - 1],
                  t.year, t.hour, t.minute, t.second, FormatZoneOffset(offset).c_str());
}

std::string GetOsDescription() {
    return platform::OsDescription();
}

void SleepMs(uint32_t ms) {
    platform::SleepFor(ms);
}

std::string WithTrailingSeparator(std::string path, char separator) {
    if (!path.empty() && path.back() == separator)
        path.pop_back();
    path.push_back(separator);
    return path;
}

std::string GetTempDirectory() {
    return WithTrailingSeparator(platform::TempPath(), platform::PathSeparator());
}

bool FileExists(const std::string& path) {
    return platform::QueryFileStatus(path) != platform::FileStatusResult::kNotFound;
}

bool CanCreateFile(const std::string& path) {
    std::FILE* file = platform::OpenStdioFile(path, "wt");
    if (!file)
        return false;
    std::fclose(file);
    return true;
}

std::optional<std::string> GetEnvironment(const std::string& name) {
    return platform::ReadEnvironmentVariable(name);
}

std::string WideToUtf8(std::u16string_view text, size_t maxUnits) {
    const size_t n = Bound(text.size(), maxUnits);
    std::string out;
    out.reserve(n * 125 / 100);
    for (size_t i = 0; i < n && text[i] != 0; ++i) {
        const uint32_t u = text[i];
        if (u < 0x80) {
            out.push_back(static_cast<char>(u));
        } else if (u < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (u >> 6)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (u >> 12)));
            out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        }
    }
    return out;
}

std::u16string Utf8ToWide(std::string_view text, size_t maxUnits) {
    const size_t n = Bound(text.size(), maxUnits);
    auto at = [&](size_t i) -> uint32_t { return i < n ? static_cast<uint8_t>(text[i]) : 0; };
    std::u16string out;
    out.reserve(n);
    for (size_t i = 0; i < n && at(i) != 0;) {
        const uint32_t lead = at(i);
        if (lead < 0x80) {
            out.push_back(static_cast<char16_t>(lead));
            i += 1;
        } else if (lead < 0xE0) {
            if (at(i + 1) == 0)
                break;
            out.push_back(static_cast<char16_t>(((lead & 0x1F) << 6) | (at(i + 1) & 0x3F)));
            i += 2;
        } else {
            if (at(i + 1) == 0 || at(i + 2) == 0)
                break;
            out.push_back(static_cast<char16_t>(((lead & 0x0F) << 12) | ((at(i + 1) & 0x3F) << 6) |
                                                (at(i + 2) & 0x3F)));
            i += 3;
        }
    }
    return out;
}

std::string WideToLatin1(std::u16string_view text, size_t maxUnits) {
    const size_t n = Bound(text.size(), maxUnits);
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n && text[i] != 0; ++i) out.push_back(static_cast<char>(text[i] & 0xFF));
    return out;
}

std::u16string Latin1ToWide(std::string_view text, size_t maxUnits) {
    const size_t n = Bound(text.size(), maxUnits);
    std::u16string out;
    out.reserve(n);
    for (size_t i = 0; i < n && text[i] != 0; ++i) out.push_back(static_cast<uint8_t>(text[i]));
    return out;
}

}  // namespace qlq
