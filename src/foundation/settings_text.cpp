#include "foundation/settings_text.h"

#include <cstdint>

#include "foundation/wide_string.h"

namespace qlq {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

bool StartsWith(std::string_view bytes, std::string_view mark) {
    return bytes.substr(0, mark.size()) == mark;
}

// The length of the well-formed UTF-8 sequence at `at` (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF), 0 when there is none.
size_t Utf8SequenceLength(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(at);
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    return length;
}

bool IsUtf8Text(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        const size_t length = Utf8SequenceLength(text, at);
        if (length == 0 || text[at] == '\0')
            return false;
        at += length;
    }
    return true;
}

std::optional<std::string> Utf16ToUtf8(std::string_view units, bool bigEndian) {
    if (units.size() % 2 != 0)
        return std::nullopt;
    const auto unit = [&](size_t i) -> uint32_t {
        const uint8_t first = static_cast<uint8_t>(units[2 * i]);
        const uint8_t second = static_cast<uint8_t>(units[2 * i + 1]);
        return bigEndian ? (first << 8) | second : (second << 8) | first;
    };
    const size_t count = units.size() / 2;
    std::string out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        uint32_t code = unit(i);
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < count && unit(i + 1) >= 0xDC00 &&
            unit(i + 1) <= 0xDFFF)
            code = 0x10000 + ((code - 0xD800) << 10) + (unit(++i) - 0xDC00);
        else if ((code >= 0xD800 && code <= 0xDFFF) || code == 0)
            return std::nullopt;
        AppendUtf8(out, code);
    }
    return out;
}

}  // namespace

std::optional<std::string> DecodeSettingsText(std::string_view bytes, std::string* reason) {
    const bool littleEndian = StartsWith(bytes, kUtf16LeMark);
    if (littleEndian || StartsWith(bytes, kUtf16BeMark)) {
        std::optional<std::string> text = Utf16ToUtf8(bytes.substr(2), !littleEndian);
        if (!text)
            *reason = "not valid UTF-16";
        return text;
    }
    if (StartsWith(bytes, kUtf8Mark))
        bytes.remove_prefix(kUtf8Mark.size());
    if (!IsUtf8Text(bytes)) {
        *reason = "not valid UTF-8";
        return std::nullopt;
    }
    return std::string(bytes);
}

}  // namespace qlq
