#pragma once
// UTF-8 <-> std::wstring for calls into the operating system (Win32 "W" functions take UTF-16
// wchar_t text). Unlike the unit-by-unit conversions of time_text.h these are full Unicode
// conversions: surrogate pairs and 4-byte sequences are combined, where wchar_t is 16 bits wide
// characters above U+FFFF become surrogate pairs, and malformed input becomes U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>

namespace qlq {

std::wstring Utf8ToWString(std::string_view text);
std::string WStringToUtf8(std::wstring_view text);

// The length of the well-formed UTF-8 sequence at `at` (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF), 0 when there is none.
size_t Utf8SequenceLength(std::string_view text, size_t at);

// Appends code point `cp` (at most U+10FFFF) to `out` as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace qlq
