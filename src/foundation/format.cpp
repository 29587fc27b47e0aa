#include "foundation/format.h"

#include <cstdio>
#include <vector>

namespace qlq {

std::string FormatV(const char* format, va_list args) {
    // Start from a guess and double until the text fits, as a formatter that reports failure
    // instead of the needed size would require.
    std::vector<char> buffer(256);
    for (;;) {
        va_list copy;
        va_copy(copy, args);
        const int n = std::vsnprintf(buffer.data(), buffer.size(), format, copy);
        va_end(copy);
        if (n >= 0 && static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), size_t(n));
        buffer.resize(n >= 0 ? size_t(n) + 1 : buffer.size() * 2);
    }
}

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatV(format, args);
    va_end(args);
    return text;
}

}  // namespace qlq
