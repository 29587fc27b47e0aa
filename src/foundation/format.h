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
