#pragma once
// printf-style formatting into std::string. Every trace line and last-error text goes through here,
// so the compiler checks each format against its arguments.
#include <cstdarg>
#include <string>
#include <string_view>

#if defined(__GNUC__)
#define QLQ_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define QLQ_PRINTF(fmt_index, first_arg)
#endif

namespace qlq {

std::string Format(const char* format, ...) QLQ_PRINTF(1, 2);
std::string FormatV(const char* format, va_list args);

// Formats into stack[0..size) when the text fits there (nearly every trace line does), otherwise into
// *spill, and returns a view of the text: the common line costs no allocation.
std::string_view FormatVInto(char* stack, size_t size, std::string* spill, const char* format, va_list args);

}  // namespace qlq
