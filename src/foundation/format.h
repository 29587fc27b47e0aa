#pragma once
// printf-style formatting into std::string. Every trace line and last-error text goes through here,
// so the compiler checks each format against its arguments.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/hex_digits.h"

#if defined(__GNUC__)
#define QLQ_PRINTF(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define QLQ_PRINTF(fmtIndex, firstArg)
#endif

namespace qlq {

std::string Format(const char* format, ...) QLQ_PRINTF(1, 2);
std::string FormatV(const char* format, va_list args);

// Formats into stack[0..size) when the text fits there (nearly every trace line does), otherwise into
// *spill, and returns a view of the text: the common line costs no allocation.
std::string_view FormatVInto(char* stack, size_t size, std::string* spill, const char* format, va_list args);

// A line kept as its format and a copy of its arguments, to be formatted later (on another thread):
// each conversion's arguments are taken once with the type the format gives them, strings copied.
// Writes the copy into out[0..size) and *used its bytes; false, with *refused telling why, when the
// format has a conversion that cannot be kept (%n, wide characters or strings, a null %s, a length
// the conversion does not take, a width past INT_MAX) or the copy does not fit. The format must
// outlive the copy: the library's string literals do.
bool RecordFormatArgs(char* out, size_t size, size_t* used, bool* refused, const char* format, va_list args);
// Appends the text that vsnprintf gives for `format` and the arguments RecordFormatArgs kept in
// `args`, byte for byte; false when `args` is not such a copy for `format`.
bool AppendRecordedFormat(std::string& out, const char* format, std::string_view args);

// A line built piece by piece, on the stack while it fits there and in a string beyond: the trace
// dumps build a line per call, which then costs no allocation.
class LineBuilder {
  public:
    LineBuilder() = default;
    LineBuilder(const LineBuilder&) = delete;
    LineBuilder& operator=(const LineBuilder&) = delete;

    void Append(std::string_view text);
    // Inline, as the dumps append byte by byte.
    void Append(char c) {
        if (!spilled_ && size_ < kStackSize)
            stack_[size_++] = c;
        else
            Append(std::string_view(&c, 1));
    }
    void AppendFormat(const char* format, ...) QLQ_PRINTF(2, 3);
    // Two upper-case hex digits, high nibble first.
    void AppendHexByte(uint8_t byte) {
        Append(kUpperHexDigits[byte >> 4]);
        Append(kUpperHexDigits[byte & 0x0F]);
    }
    // Valid until the next append.
    std::string_view View() const {
        return spilled_ ? std::string_view(spill_) : std::string_view(stack_, size_);
    }

  private:
    static constexpr size_t kStackSize = 512;
    char stack_[kStackSize];
    size_t size_ = 0;
    std::string spill_;
    bool spilled_ = false;
};

}  // namespace qlq
