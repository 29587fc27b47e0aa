#include "foundation/format.h"

#include <climits>
#include <cstddef>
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

// The output of a recorded line's rendering: the end of a string, which grows as needed.
class GrowingText {
  public:
    explicit GrowingText(std::string& text) : text_(text) {}
    // Most fields have no sign and no padding: an empty piece costs no call into the string.
    bool Put(const char* text, size_t n) {
        if (n != 0)
            text_.append(text, n);
        return true;
    }
    bool Pad(char c, size_t n) {
        if (n != 0)
            text_.append(n, c);
        return true;
    }

  private:
    std::string& text_;
};

enum class Length { kNone, kChar, kShort, kLong, kLongLong, kSize, kMax, kPtrdiff, kLongDouble };

// One conversion as the format writes it, from its '%' to its conversion character.
struct Spec {
    const char* begin = nullptr;  // the '%'
    size_t size = 0;              // through the conversion character
    bool left = false;
    bool zeros = false;
    bool otherFlags = false;  // '+', ' ' or '#'
    bool widthStar = false;
    bool precisionStar = false;
    size_t width = 0;
    int precision = -1;  // none
    Length length = Length::kNone;
    char conversion = '\0';
};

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

Length ReadLength(const char** p) {
    const char* at = *p;
    const auto step = [p](size_t n, Length length) {
        *p += n;
        return length;
    };
    switch (at[0]) {
        case 'h':
            return at[1] == 'h' ? step(2, Length::kChar) : step(1, Length::kShort);
        case 'l':
            return at[1] == 'l' ? step(2, Length::kLongLong) : step(1, Length::kLong);
        case 'z':
            return step(1, Length::kSize);
        case 'j':
            return step(1, Length::kMax);
        case 't':
            return step(1, Length::kPtrdiff);
        case 'L':
            return step(1, Length::kLongDouble);
        default:
            return Length::kNone;
    }
}

// The conversion whose '%' is at *p, stepping past it. A '*' is marked and its number left to the
// caller, who reads it from the arguments. False for a width or precision past INT_MAX.
bool ReadSpec(const char** p, Spec* spec) {
    spec->begin = *p;
    const char* at = *p + 1;
    // Most conversions are a bare letter.
    switch (*at) {
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 's':
        case 'c':
            spec->conversion = *at;
            spec->size = 2;
            *p = at + 1;
            return true;
        default:
            break;
    }
    for (;; ++at) {
        if (*at == '-')
            spec->left = true;
        else if (*at == '0')
            spec->zeros = true;
        else if (*at == '+' || *at == ' ' || *at == '#')
            spec->otherFlags = true;
        else
            break;
    }
    if (*at == '*') {
        spec->widthStar = true;
        ++at;
    } else {
        int width = 0;
        if (!ReadCount(&at, &width))
            return false;
        spec->width = size_t(width);
    }
    if (*at == '.') {
        ++at;
        if (*at == '*') {
            spec->precisionStar = true;
            ++at;
        } else if (!ReadCount(&at, &spec->precision)) {
            return false;
        }
    }
    spec->length = ReadLength(&at);
    spec->conversion = *at;
    if (*at != '\0')
        ++at;
    spec->size = size_t(at - spec->begin);
    *p = at;
    return true;
}

// A '*' width's number: a negative one asks for a left-adjusted field.
void SetStarWidth(Spec* spec, int width) {
    spec->left = spec->left || width < 0;
    spec->width = width < 0 ? 0 - size_t(width) : size_t(width);
}

void SetStarPrecision(Spec* spec, int precision) {
    spec->precision = precision < 0 ? -1 : precision;
}

bool IsIntegerConversion(char c) {
    return c == 'd' || c == 'i' || c == 'u' || c == 'x' || c == 'X' || c == 'o';
}

bool IsSigned(char conversion) {
    return conversion == 'd' || conversion == 'i';
}

bool IsFloatConversion(char c) {
    return c == 'f' || c == 'F' || c == 'e' || c == 'E' || c == 'g' || c == 'G' || c == 'a' || c == 'A';
}

// The conversions written here without the C library's stream machinery, which costs most of a
// traced line: flags '-' and '0', a width, a precision for %s, lengths hh h l ll z, conversions
// d i u x X c s and a bare %%. The rest is the C library's.
bool IsFast(const Spec& spec) {
    if (spec.otherFlags)
        return false;
    switch (spec.conversion) {
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
            return spec.precision < 0 && spec.length <= Length::kSize;
        case 'c':
        case 's':
            return spec.length == Length::kNone && !spec.zeros;
        case '%':
            return spec.size == 2;
        default:
            return false;
    }
}

// An integer argument as the C library takes it for `length`: the promoted value, sign-extended
// for a signed conversion.
uint64_t TakeInteger(Length length, bool isSigned, va_list* args) {
    if (isSigned) {
        switch (length) {
            case Length::kLong:
                return uint64_t(int64_t(va_arg(*args, long)));
            case Length::kLongLong:
                return uint64_t(int64_t(va_arg(*args, long long)));
            case Length::kSize:
                return uint64_t(int64_t(va_arg(*args, std::make_signed_t<size_t>)));
            case Length::kMax:
                return uint64_t(int64_t(va_arg(*args, intmax_t)));
            case Length::kPtrdiff:
                return uint64_t(int64_t(va_arg(*args, ptrdiff_t)));
            default:
                return uint64_t(int64_t(va_arg(*args, int)));
        }
    }
    switch (length) {
        case Length::kLong:
            return va_arg(*args, unsigned long);
        case Length::kLongLong:
            return va_arg(*args, unsigned long long);
        case Length::kSize:
            return va_arg(*args, size_t);
        case Length::kMax:
            return va_arg(*args, uintmax_t);
        case Length::kPtrdiff:
            return uint64_t(va_arg(*args, ptrdiff_t));
        default:
            return va_arg(*args, unsigned);
    }
}

// The magnitude of a taken integer after the narrowing hh and h ask for, and its sign.
uint64_t Magnitude(Length length, bool isSigned, uint64_t taken, bool* negative) {
    *negative = false;
    if (isSigned) {
        int64_t v = int64_t(taken);
        if (length == Length::kChar)
            v = static_cast<signed char>(v);
        else if (length == Length::kShort)
            v = static_cast<short>(v);
        else if (length == Length::kNone)
            v = static_cast<int>(v);
        *negative = v < 0;
        return *negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    }
    if (length == Length::kChar)
        return static_cast<unsigned char>(taken);
    if (length == Length::kShort)
        return static_cast<unsigned short>(taken);
    if (length == Length::kNone)
        return static_cast<unsigned>(taken);
    return taken;
}

template <class Out>
bool PutField(Out& out, const Spec& spec, std::string_view sign, std::string_view body) {
    const size_t used = sign.size() + body.size();
    const size_t pad = spec.width > used ? spec.width - used : 0;
    if (spec.left)
        return out.Put(sign.data(), sign.size()) && out.Put(body.data(), body.size()) && out.Pad(' ', pad);
    if (spec.zeros)
        return out.Put(sign.data(), sign.size()) && out.Pad('0', pad) && out.Put(body.data(), body.size());
    return out.Pad(' ', pad) && out.Put(sign.data(), sign.size()) && out.Put(body.data(), body.size());
}

template <class Out>
bool PutInteger(Out& out, const Spec& spec, uint64_t taken) {
    bool negative = false;
    uint64_t value = Magnitude(spec.length, IsSigned(spec.conversion), taken, &negative);
    char text[24];
    char* start = text + sizeof text;
    // Each base with its constant divisor: a division by a variable costs most of a line.
    if (spec.conversion == 'x' || spec.conversion == 'X') {
        const char* digits = spec.conversion == 'X' ? kUpperHexDigits : kLowerHexDigits;
        do {
            *--start = digits[value & 0xF];
            value >>= 4;
        } while (value != 0);
    } else {
        do {
            *--start = char('0' + value % 10);
            value /= 10;
        } while (value != 0);
    }
    return PutField(out, spec, negative ? "-" : "",
                    std::string_view(start, size_t(text + sizeof text - start)));
}

template <class Out>
bool PutText(Out& out, const Spec& spec, std::string_view text) {
    Spec field = spec;
    field.zeros = false;
    return PutField(out, field, "", text);
}

// The bytes of a %s argument that a precision (-1: none) lets through.
size_t TextLength(const char* text, int precision) {
    if (precision < 0)
        return std::strlen(text);
    const void* end = std::memchr(text, '\0', size_t(precision));
    return end ? size_t(static_cast<const char*>(end) - text) : size_t(precision);
}

// The literal text from p up to the next '%' or the end, and where it stops.
template <class Out>
bool PutLiteral(Out& out, const char** p) {
    const char* next = std::strchr(*p, '%');
    const size_t n = next ? size_t(next - *p) : std::strlen(*p);
    const bool put = out.Put(*p, n);
    *p += n;
    return put;
}

// FastFormat's loop, reading the arguments through `args` (a pointer, the portable way to share a
// va_list between functions). False at the first conversion that is not fast.
bool FastFormatFrom(BoundedText& out, const char* format, va_list* args) {
    for (const char* p = format; *p != '\0';) {
        if (*p != '%') {
            if (!PutLiteral(out, &p))
                return false;
            continue;
        }
        Spec spec;
        if (!ReadSpec(&p, &spec))
            return false;
        if (spec.widthStar)
            SetStarWidth(&spec, va_arg(*args, int));
        if (spec.precisionStar)
            SetStarPrecision(&spec, va_arg(*args, int));
        if (!IsFast(spec))
            return false;
        bool put = true;
        if (spec.conversion == 'c') {
            const char c = static_cast<char>(va_arg(*args, int));
            put = PutText(out, spec, std::string_view(&c, 1));
        } else if (spec.conversion == 's') {
            const char* text = va_arg(*args, const char*);
            if (text == nullptr)
                return false;
            put = PutText(out, spec, std::string_view(text, TextLength(text, spec.precision)));
        } else if (spec.conversion == '%') {
            put = out.Put("%", 1);
        } else {
            put = PutInteger(out, spec, TakeInteger(spec.length, IsSigned(spec.conversion), args));
        }
        if (!put)
            return false;
    }
    return true;
}

// vsnprintf for the fast conversions; false, with `buffer` undefined, for any other and for a text
// that does not fit `size` bytes: the caller formats those with vsnprintf.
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

// A recorded line's arguments as they are written: each '*' number (an int), each integer as eight
// bytes, each pointer and floating-point value in its own size, each string as its length (a
// uint32_t, the precision already applied) and its bytes with a terminator.
class RecordWriter {
  public:
    RecordWriter(char* out, size_t size) : begin_(out), at_(out), end_(out + size) {}
    template <class T>
    bool Put(const T& value) {
        return PutBytes(&value, sizeof value);
    }
    bool PutBytes(const void* bytes, size_t n) {
        if (size_t(end_ - at_) < n)
            return false;
        std::memcpy(at_, bytes, n);
        at_ += n;
        return true;
    }
    size_t Used() const { return size_t(at_ - begin_); }

  private:
    char* begin_;
    char* at_;
    char* end_;
};

class RecordReader {
  public:
    explicit RecordReader(std::string_view record)
        : at_(record.data()), end_(record.data() + record.size()) {}
    template <class T>
    bool Take(T* value) {
        if (size_t(end_ - at_) < sizeof *value)
            return false;
        std::memcpy(value, at_, sizeof *value);
        at_ += sizeof *value;
        return true;
    }
    // A recorded string: its bytes, and its terminator right after them.
    bool TakeText(std::string_view* text) {
        uint32_t n = 0;
        if (!Take(&n) || size_t(end_ - at_) <= n || at_[n] != '\0')
            return false;
        *text = std::string_view(at_, n);
        at_ += n + 1;
        return true;
    }

  private:
    const char* at_;
    const char* end_;
};

// Whether the arguments of `spec` can be kept as bytes and formatted later exactly as now: not %n
// (which writes), wide characters or strings (their text depends on the locale), lengths that the
// conversion does not take, or a spec too long to copy for the C library.
constexpr size_t kMaxSpecSize = 32;

bool IsRecordable(const Spec& spec) {
    if (spec.size >= kMaxSpecSize)
        return false;
    const char c = spec.conversion;
    if (IsIntegerConversion(c))
        return spec.length != Length::kLongDouble;
    if (IsFloatConversion(c))
        return spec.length == Length::kNone || spec.length == Length::kLong ||
               spec.length == Length::kLongDouble;
    if (c == 'c' || c == 's' || c == 'p')
        return spec.length == Length::kNone;
    return c == '%' && spec.size == 2;
}

enum class RecordResult { kKept, kNoRoom, kRefused };

RecordResult RecordFrom(RecordWriter& out, const char* format, va_list* args) {
    for (const char* p = std::strchr(format, '%'); p != nullptr; p = std::strchr(p, '%')) {
        Spec spec;
        if (!ReadSpec(&p, &spec) || !IsRecordable(spec))
            return RecordResult::kRefused;
        bool put = true;
        if (spec.widthStar)
            put = out.Put(va_arg(*args, int));
        if (spec.precisionStar) {
            const int precision = va_arg(*args, int);
            SetStarPrecision(&spec, precision);
            put = put && out.Put(precision);
        }
        const char c = spec.conversion;
        if (IsIntegerConversion(c) || c == 'c') {
            // %c takes an int, as a signed integer does.
            put = put && out.Put(TakeInteger(spec.length, IsSigned(c) || c == 'c', args));
        } else if (c == 's') {
            const char* text = va_arg(*args, const char*);
            if (text == nullptr)
                return RecordResult::kRefused;
            const size_t n = TextLength(text, spec.precision);
            if (n > UINT32_MAX - 1)
                return RecordResult::kRefused;
            put = put && out.Put(uint32_t(n)) && out.PutBytes(text, n) && out.Put('\0');
        } else if (c == 'p') {
            put = put && out.Put(va_arg(*args, void*));
        } else if (IsFloatConversion(c)) {
            if (spec.length == Length::kLongDouble)
                put = put && out.Put(va_arg(*args, long double));
            else
                put = put && out.Put(va_arg(*args, double));
        }
        if (!put)
            return RecordResult::kNoRoom;
    }
    return RecordResult::kKept;
}

// One conversion through the C library, with the '*' numbers recorded for it, appended to `out`.
template <class T>
bool PutThroughCLibrary(std::string& out, const Spec& spec, const int* stars, int starCount, T value) {
    char specText[kMaxSpecSize];
    std::memcpy(specText, spec.begin, spec.size);
    specText[spec.size] = '\0';
    const auto print = [&](char* buffer, size_t size) {
        if (starCount == 2)
            return std::snprintf(buffer, size, specText, stars[0], stars[1], value);
        if (starCount == 1)
            return std::snprintf(buffer, size, specText, stars[0], value);
        return std::snprintf(buffer, size, specText, value);
    };
    char stack[128];
    const int n = print(stack, sizeof stack);
    if (n < 0)
        return false;
    if (size_t(n) < sizeof stack) {
        out.append(stack, size_t(n));
        return true;
    }
    const size_t at = out.size();
    out.resize(at + size_t(n) + 1);
    print(&out[at], size_t(n) + 1);
    out.resize(at + size_t(n));
    return true;
}

template <class Signed, class Unsigned>
bool PutIntegerThroughCLibrary(std::string& out, const Spec& spec, const int* stars, int starCount,
                               uint64_t taken) {
    if (IsSigned(spec.conversion))
        return PutThroughCLibrary(out, spec, stars, starCount, static_cast<Signed>(int64_t(taken)));
    return PutThroughCLibrary(out, spec, stars, starCount, static_cast<Unsigned>(taken));
}

bool PutRecordedInteger(std::string& out, const Spec& spec, const int* stars, int starCount, uint64_t taken) {
    switch (spec.length) {
        case Length::kLong:
            return PutIntegerThroughCLibrary<long, unsigned long>(out, spec, stars, starCount, taken);
        case Length::kLongLong:
            return PutIntegerThroughCLibrary<long long, unsigned long long>(out, spec, stars, starCount,
                                                                            taken);
        case Length::kSize:
            return PutIntegerThroughCLibrary<std::make_signed_t<size_t>, size_t>(out, spec, stars, starCount,
                                                                                 taken);
        case Length::kMax:
            return PutIntegerThroughCLibrary<intmax_t, uintmax_t>(out, spec, stars, starCount, taken);
        case Length::kPtrdiff:
            return PutIntegerThroughCLibrary<ptrdiff_t, std::make_unsigned_t<ptrdiff_t>>(out, spec, stars,
                                                                                         starCount, taken);
        default:
            return PutIntegerThroughCLibrary<int, unsigned>(out, spec, stars, starCount, taken);
    }
}

// One recorded conversion appended to `out`; false when the record does not hold what the format
// asks for.
bool PutRecorded(std::string& out, Spec& spec, RecordReader& record) {
    int stars[2] = {};
    int starCount = 0;
    if (spec.widthStar) {
        if (!record.Take(&stars[starCount]))
            return false;
        SetStarWidth(&spec, stars[starCount++]);
    }
    if (spec.precisionStar) {
        if (!record.Take(&stars[starCount]))
            return false;
        SetStarPrecision(&spec, stars[starCount++]);
    }
    GrowingText text(out);
    const char c = spec.conversion;
    if (c == '%')
        return text.Put("%", 1);
    if (c == 's') {
        std::string_view value;
        if (!record.TakeText(&value))
            return false;
        if (IsFast(spec))
            return PutText(text, spec, value);
        return PutThroughCLibrary(out, spec, stars, starCount, value.data());
    }
    if (c == 'p') {
        void* value = nullptr;
        return record.Take(&value) && PutThroughCLibrary(out, spec, stars, starCount, value);
    }
    if (IsFloatConversion(c)) {
        if (spec.length == Length::kLongDouble) {
            long double value = 0;
            return record.Take(&value) && PutThroughCLibrary(out, spec, stars, starCount, value);
        }
        double value = 0;
        return record.Take(&value) && PutThroughCLibrary(out, spec, stars, starCount, value);
    }
    uint64_t taken = 0;
    if (!record.Take(&taken))
        return false;
    if (c == 'c') {
        const char value = static_cast<char>(taken);
        if (IsFast(spec))
            return PutText(text, spec, std::string_view(&value, 1));
        return PutThroughCLibrary(out, spec, stars, starCount, static_cast<int>(int64_t(taken)));
    }
    if (IsFast(spec))
        return PutInteger(text, spec, taken);
    return PutRecordedInteger(out, spec, stars, starCount, taken);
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

bool RecordFormatArgs(char* out, size_t size, size_t* used, bool* refused, const char* format, va_list args) {
    RecordWriter record(out, size);
    va_list list;
    va_copy(list, args);
    const RecordResult result = RecordFrom(record, format, &list);
    va_end(list);
    *refused = result == RecordResult::kRefused;
    *used = record.Used();
    return result == RecordResult::kKept;
}

bool AppendRecordedFormat(std::string& out, const char* format, std::string_view args) {
    RecordReader record(args);
    GrowingText text(out);
    for (const char* p = format; *p != '\0';) {
        if (*p != '%') {
            PutLiteral(text, &p);
            continue;
        }
        Spec spec;
        if (!ReadSpec(&p, &spec) || !PutRecorded(out, spec, record))
            return false;
    }
    return true;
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
