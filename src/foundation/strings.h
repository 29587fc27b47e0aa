#pragma once
// The few text rules that callers observe; everything else is plain std::string.
#include <cstdint>
#include <string>
#include <string_view>

namespace qlq {

// The set trimmed throughout the program: space, tab, line feed, carriage return.
constexpr std::string_view kTrimSet = " \t\n\r";

std::string_view TrimLeft(std::string_view text, std::string_view set = kTrimSet);
std::string_view TrimRight(std::string_view text, std::string_view set = kTrimSet);
std::string_view Trim(std::string_view text, std::string_view set = kTrimSet);

// ASCII case folding only (A-Z); returns <0, 0 or >0 like std::string::compare.
int CompareIgnoreCase(std::string_view a, std::string_view b);
inline bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return CompareIgnoreCase(a, b) == 0;
}

// Both are false for an empty pattern.
bool BeginsWith(std::string_view text, std::string_view prefix);
bool EndsWith(std::string_view text, std::string_view suffix);

// Integer parse with the C run-time's rules (leading blanks, optional sign, "0x" accepted for base
// 16, base 0 picks from the prefix; parsing stops at the first non-digit). *failed (when given)
// becomes true when no digit was consumed or the value does not fit the 32-bit result; an
// out-of-range value gives the nearest limit, no digits give 0. For the unsigned form a leading '-'
// negates modulo 2^32 as strtoul does.
int32_t ParseInt32(std::string_view text, int base, bool* failed = nullptr);
uint32_t ParseUInt32(std::string_view text, int base, bool* failed = nullptr);

}  // namespace qlq
