#pragma once
// Small system services shared by the subsystems: wall clocks, the dated text and OS description of
// the trace header, the temporary directory and file tests, the environment, and the four
// conversions between 16-bit text and 8-bit text.
//
// Text inside the library is UTF-8 std::string; std::u16string holds UTF-16 code units where a
// conversion needs them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qlq {

// Milliseconds since 1970-01-01 00:00:00, both read on the local wall clock.
uint64_t LocalTimeMs();
// The same on the UTC clock.
uint64_t UtcTimeMs();

// A millisecond time split into calendar fields (proleptic Gregorian, no zone applied).
struct CalendarTime {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    int weekday = 4;  // 0 = Sunday
};
CalendarTime SplitTimeMs(uint64_t ms);

// Style 1 (the only one): "Tue, 05 Mar 2024 14:07:09 +0100" (English names, as RFC 5322 wants),
// the zone being the current offset of the local clock. t == 0 gives zeroText. Other styles give
// an empty text.
std::string FormatTimeText(uint64_t localMs, int style, const std::string& zeroText);
// "+HHMM" / "-HHMM" of an offset in milliseconds, rounded to whole minutes.
std::string FormatZoneOffset(int64_t offsetMs);

// The operating system's name, version and details, for the trace header.
std::string GetOsDescription();

// Blocks the calling thread for about ms milliseconds (0 yields).
void SleepMs(uint32_t ms);

// The temporary directory ending in exactly one path separator ('\\' on Windows, '/' elsewhere);
// just the separator when the platform gives no path.
std::string GetTempDirectory();
// Removes one trailing `separator` and appends one.
std::string WithTrailingSeparator(std::string path, char separator);
// False only when the file-status query says the path does not exist.
bool FileExists(const std::string& path);
// Opens the path for writing as text (creating or emptying it) and closes it; true on success.
bool CanCreateFile(const std::string& path);

// The variable's value, read from the live process environment on every call; nullopt when unset.
std::optional<std::string> GetEnvironment(const std::string& name);

// Conversions. Each reads at most maxUnits source units and stops at the first zero unit.
constexpr size_t kAllUnits = static_cast<size_t>(-1);
// Each 16-bit unit on its own in 1, 2 or 3 bytes; surrogate halves are encoded as they stand.
std::string WideToUtf8(std::u16string_view text, size_t maxUnits = kAllUnits);
// Lead < 0x80: one unit; 0x80..0xDF: two bytes; 0xE0 and above: three bytes. A sequence cut short
// by the end of the text ends the conversion.
std::u16string Utf8ToWide(std::string_view text, size_t maxUnits = kAllUnits);
// Each unit becomes its low byte.
std::string WideToLatin1(std::u16string_view text, size_t maxUnits = kAllUnits);
// Each byte becomes the unit of the same value.
std::u16string Latin1ToWide(std::string_view text, size_t maxUnits = kAllUnits);

// The compositions the UTF-8 library needs: device texts (one byte per character) shown as UTF-8,
// and UTF-8 text narrowed to one byte per character for the device.
inline std::string Latin1ToUtf8(std::string_view text, size_t maxUnits = kAllUnits) {
    return WideToUtf8(Latin1ToWide(text, maxUnits));
}
inline std::string Utf8ToLatin1(std::string_view text, size_t maxUnits = kAllUnits) {
    return WideToLatin1(Utf8ToWide(text, maxUnits));
}

}  // namespace qlq
