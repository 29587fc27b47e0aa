#include "foundation/format.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

namespace qlq {

namespace {

// The output of FastFormat: `size` (at least 1) bytes from `out`, the last kept for the terminator.
class BoundedText {
  public:
    BoundedText(char* out, size_t size) : begin_(out), at_(out), end_(out + size - 1) {}
    bool Put(const char* text, size_t n) {
        if (size_t(end_ - at_) < n)
            return false;
        std::memcpy(at_, text, n);
        at_ += n;
        return true;
    }
    bool Pad(char c, size_t n) {
        if (size_t(end_ - at_) < n)
            return false;
        std::memset(at_, c, n);
        at_ += n;
        return true;
    }
    size_t Finish() {
        *at_ = '\0';
        return size_t(at_ - begin_);
    }

  private:
    char* begin_;
    char* at_;
    char* end_;
};

enum class IntLength { kChar, kShort, kInt, kLong, kLongLong, kSize };

struct Spec {
    bool left = false;
    bool zeros = false;
    size_t width = 0;
    int precision = -1;  // none
    IntLength length = IntLength::kInt;
};

// The magnitude of a signed or unsigned integer argument, and its sign.
uint64_t TakeInteger(const Spec& spec, bool isSigned, bool* negative, va_list* args) {
    *negative = false;
    if (isSigned) {
        int64_t v = 0;
        switch (spec.length) {
            case IntLength::kChar:
                v = static_cast<signed char>(va_arg(*args, int));
                break;
            case IntLength::kShort:
                v = static_cast<short>(va_arg(*args, int));
                break;
            case IntLength::kInt:
                v = va_arg(*args, int);
                break;
            case IntLength::kLong:
                v = va_arg(*args, long);
                break;
            case IntLength::kLongLong:
                v = va_arg(*args, long long);
                break;
            case IntLength::kSize:
                v = va_arg(*args, std::make_signed_t<size_t>);
                break;
        }
        *negative = v < 0;
        return *negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    }
    switch (spec.length) {
        case IntLength::kChar:
            return static_cast<unsigned char>(va_arg(*args, unsigned));
        case IntLength::kShort:
            return static_cast<unsigned short>(va_arg(*args, unsigned));
        case IntLength::kInt:
            return va_arg(*args, unsigned);
        case IntLength::kLong:
            return va_arg(*args, unsigned long);
        case IntLength::kLongLong:
            return va_arg(*args, unsigned long long);
        case IntLength::kSize:
            return va_arg(*args, size_t);
    }
    return 0;
}

bool PutField(BoundedText& out, const Spec& spec, std::string_view sign, std::string_view body) {
    const size_t used = sign.size() + body.size();
    const size_t pad = spec.width > used ? spec.width - used : 0;
    if (spec.left)
        return out.Put(sign.data(), sign.size()) && out.Put(body.data(), body.size()) && out.Pad(' ', pad);
    if (spec.zeros)
        return out.Put(sign.data(), sign.size()) && out.Pad('0', pad) && out.Put(body.data(), body.size());
    return out.Pad(' ', pad) && out.Put(sign.data(), sign.size()) && out.Put(body.data(), body.size());
}

// The digits of a width or precision at *p, stepping past them. False for a number past INT_MAX,
// which the C library refuses as an overflow.
bool ReadCount(const char** p, int* count) {
    *count = 0;
    for (; **p >= '0' && **p <= '9'; ++*p) {
        const int digit = **p - '0';
        if (*count > (INT_MAX - digit) / 10)
            return false;
        *count = *count * 10 + digit;
    }
    return true;
}

// vsnprintf for the conversions trace lines use (flags '-' and '0', a width, a precision for %s,
// '*' for either, lengths hh h l ll z, conversions d i u x X c s %), without the C library's stream
// machinery, which costs most of a traced call. False, with `out` undefined, for anything else and
// for a text that does not fit `size` bytes: the caller formats those with vsnprintf.
bool FastFormatFrom(BoundedText& out, const char* format, va_list* args);

bool FastFormat(char* buffer, size_t size, size_t* length, const char* format, va_list args) {
    if (size == 0)
        return false;
    BoundedText out(buffer, size);
    va_list list;
    va_copy(list, args);
    const bool done = FastFormatFrom(out, format, &list);
    va_end(list);
    if (done)
        *length = out.Finish();
    return done;
}

// FastFormat's loop, reading the arguments through `args` (a pointer, the portable way to share a
// va_list between functions).
bool FastFormatFrom(BoundedText& out, const char* format, va_list* args) {
    for (const char* p = format; *p != '\0';) {
        if (*p != '%') {
            const char* next = std::strchr(p, '%');
            const size_t n = next ? size_t(next - p) : std::strlen(p);
            if (!out.Put(p, n))
                return false;
            p += n;
            continue;
        }
        ++p;
        Spec spec;
        for (;; ++p) {
            if (*p == '-')
                spec.left = true;
            else if (*p == '0')
                spec.zeros = true;
            else
                break;
        }
        if (*p == '*') {
            const int width = va_arg(*args, int);
            spec.left = spec.left || width < 0;
            spec.width = width < 0 ? 0 - size_t(width) : size_t(width);
            ++p;
        } else {
            int width = 0;
            if (!ReadCount(&p, &width))
                return false;
            spec.width = size_t(width);
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                const int precision = va_arg(*args, int);
                spec.precision = precision < 0 ? -1 : precision;
                ++p;
            } else {
                if (!ReadCount(&p, &spec.precision))
                    return false;
            }
        }
        if (p[0] == 'h' && p[1] == 'h') {
            spec.length = IntLength::kChar;
            p += 2;
        } else if (p[0] == 'h') {
            spec.length = IntLength::kShort;
            ++p;
        } else if (p[0] == 'l' && p[1] == 'l') {
            spec.length = IntLength::kLongLong;
            p += 2;
        } else if (p[0] == 'l') {
            spec.length = IntLength::kLong;
            ++p;
        } else if (p[0] == 'z') {
            spec.length = IntLength::kSize;
            ++p;
        }
        const char conversion = *p++;
        if (spec.left)
            spec.zeros = false;
        switch (conversion) {
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X': {
                if (spec.precision >= 0)
                    return false;
                bool negative = false;
                uint64_t value = TakeInteger(spec, conversion == 'd' || conversion == 'i', &negative, args);
                const char* digits = conversion == 'X' ? kUpperHexDigits : kLowerHexDigits;
                const unsigned base = conversion == 'x' || conversion == 'X' ? 16 : 10;
                char text[24];
                char* start = text + sizeof text;
                do {
                    *--start = digits[value % base];
                    value /= base;
                } while (value != 0);
                if (!PutField(out, spec, negative ? "-" : "",
                              std::string_view(start, size_t(text + sizeof text - start))))
                    return false;
                break;
            }
            case 'c': {
                if (spec.length != IntLength::kInt)
                    return false;
                const char c = static_cast<char>(va_arg(*args, int));
                spec.zeros = false;
                if (!PutField(out, spec, "", std::string_view(&c, 1)))
                    return false;
                break;
            }
            case 's': {
                const char* text = va_arg(*args, const char*);
                if (text == nullptr || spec.length != IntLength::kInt)
                    return false;
                size_t n = 0;
                if (spec.precision < 0) {
                    n = std::strlen(text);
                } else {
                    const void* end = std::memchr(text, '\0', size_t(spec.precision));
                    n = end ? size_t(static_cast<const char*>(end) - text) : size_t(spec.precision);
                }
                spec.zeros = false;
                if (!PutField(out, spec, "", std::string_view(text, n)))
                    return false;
                break;
            }
            case '%':
                if (!out.Put("%", 1))
                    return false;
                break;
            default:
                return false;
        }
    }
    return true;
}

}  // namespace

std::string FormatV(const char* format, va_list args) {
    // Nearly every line fits the stack buffer, so the only allocation is the result's own; a longer
    // text is formatted again at the size the first pass reported.
    char stack[512];
    size_t length = 0;
    if (FastFormat(stack, sizeof stack, &length, format, args))
        return std::string(stack, length);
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
    size_t length = 0;
    const bool fast = FastFormat(stack, size, &length, format, copy);
    va_end(copy);
    if (fast)
        return std::string_view(stack, length);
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
        size_t length = 0;
        const bool fast = FastFormat(stack_ + size_, kStackSize - size_, &length, format, copy);
        va_end(copy);
        if (fast) {
            size_ += length;
            va_end(args);
            return;
        }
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

}  // namespace qlq
