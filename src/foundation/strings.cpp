#include "foundation/strings.h"

#include <cstdint>

namespace qlq {

namespace {

char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsBlank(char c) {
    // The range runs from 9 to 13, so vertical tab and form feed are skipped too, although
    // kTrimSet does not hold them.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

int DigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    // 99 lies above the largest base, 36, so the single test against the base rejects non-digits
    // as well.
    return 99;
}

struct ParsedNumber {
    bool negative = false;
    bool anyDigit = false;
    bool overflow = false;  // the magnitude exceeded 0xFFFFFFFF
    uint64_t magnitude = 0;
};

// The C run-time's strtol grammar: blanks, sign, base prefix, digits up to the first non-digit.
ParsedNumber ParseNumber(std::string_view text, int base) {
    ParsedNumber result;
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        result.negative = text[i++] == '-';
    // "0x" counts as a prefix only when a hex digit follows; otherwise the "0" is the number.
    const bool hasHexPrefix = i + 2 < text.size() && text[i] == '0' &&
                              (text[i + 1] == 'x' || text[i + 1] == 'X') && DigitValue(text[i + 2]) < 16;
    if ((base == 0 || base == 16) && hasHexPrefix) {
        base = 16;
        i += 2;
    } else if (base == 0) {
        base = (i < text.size() && text[i] == '0') ? 8 : 10;
    }
    if (base < 2 || base > 36)
        return result;
    for (; i < text.size() && DigitValue(text[i]) < base; ++i) {
        result.anyDigit = true;
        if (!result.overflow) {
            result.magnitude = result.magnitude * static_cast<uint64_t>(base) + DigitValue(text[i]);
            if (result.magnitude > UINT32_MAX)
                result.overflow = true;
        }
    }
    return result;
}

}  // namespace

std::string_view TrimLeft(std::string_view text, std::string_view set) {
    size_t start = text.find_first_not_of(set);
    return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

std::string_view TrimRight(std::string_view text, std::string_view set) {
    size_t last = text.find_last_not_of(set);
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

std::string_view Trim(std::string_view text, std::string_view set) {
    return TrimRight(TrimLeft(text, set), set);
}

int CompareIgnoreCase(std::string_view a, std::string_view b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        // Compared as unsigned, so bytes from 0x80 up sort after ASCII whether or not char is
        // signed.
        unsigned char ca = static_cast<unsigned char>(FoldAscii(a[i]));
        unsigned char cb = static_cast<unsigned char>(FoldAscii(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool BeginsWith(std::string_view text, std::string_view prefix) {
    return !prefix.empty() && text.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
    return !suffix.empty() && text.size() >= suffix.size() &&
           text.substr(text.size() - suffix.size()) == suffix;
}

int32_t ParseInt32(std::string_view text, int base, bool* failed) {
    ParsedNumber n = ParseNumber(text, base);
    const uint64_t limit = n.negative ? uint64_t(INT32_MAX) + 1 : uint64_t(INT32_MAX);
    const bool outOfRange = n.overflow || n.magnitude > limit;
    if (failed)
        *failed = !n.anyDigit || outOfRange;
    if (outOfRange)
        return n.negative ? INT32_MIN : INT32_MAX;
    return n.negative ? static_cast<int32_t>(-static_cast<int64_t>(n.magnitude))
                      : static_cast<int32_t>(n.magnitude);
}

uint32_t ParseUInt32(std::string_view text, int base, bool* failed) {
    ParsedNumber n = ParseNumber(text, base);
    if (failed)
        *failed = !n.anyDigit || n.overflow;
    if (n.overflow)
        return UINT32_MAX;
    uint32_t value = static_cast<uint32_t>(n.magnitude);
    return n.negative ? 0u - value : value;
}

}  // namespace qlq
