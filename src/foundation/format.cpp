#include "foundation/format.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace qlq {

std::string FormatV(const char* format, va_list args) {
    // Nearly every line fits the stack buffer, so the only allocation is the result's own; a longer
    // text is formatted again at the size the first pass reported.
    char stack[512];
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(stack, sizeof stack, format, copy);
    va_end(copy);
    if (n < 0)
        return std::string();
    if (static_cast<size_t>(n) < sizeof stack)
        return std::string(stack, size_t(n));
    std::vector<char> buffer(size_t(n) + 1);
    va_copy(copy, args);
    std::vsnprintf(buffer.data(), buffer.size(), format, copy);
    va_end(copy);
    return std::string(buffer.data(), size_t(n));
}

std::string_view FormatVInto(char* stack, size_t size, std::string* spill, const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(stack, size, format, copy);
    va_end(copy);
    if (n < 0)
        return std::string_view();
    if (static_cast<size_t>(n) < size)
        return std::string_view(stack, size_t(n));
    *spill = FormatV(format, args);
    return *spill;
}

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatV(format, args);
    va_end(args);
    return text;
}

void LineBuilder::Append(std::string_view text) {
    if (!spilled_ && text.size() <= kStackSize - size_) {
        std::memcpy(stack_ + size_, text.data(), text.size());
        size_ += text.size();
        return;
    }
    if (!spilled_) {
        spill_.assign(stack_, size_);
        spilled_ = true;
    }
    spill_.append(text);
}

void LineBuilder::AppendFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (!spilled_) {
        va_list copy;
        va_copy(copy, args);
        const int n = std::vsnprintf(stack_ + size_, kStackSize - size_, format, copy);
        va_end(copy);
        if (n >= 0 && static_cast<size_t>(n) < kStackSize - size_) {
            size_ += size_t(n);
            va_end(args);
            return;
        }
    }
    Append(FormatV(format, args));
    va_end(args);
}

void LineBuilder::AppendHexByte(uint8_t byte) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const char pair[2] = {kDigits[byte >> 4], kDigits[byte & 0x0F]};
    Append(std::string_view(pair, 2));
}

}  // namespace qlq
