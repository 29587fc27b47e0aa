#include "foundation/settings_text.h"

#include <cstdint>

#include "foundation/strings.h"
#include "foundation/wide_string.h"

namespace qlq {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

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
    const bool littleEndian = BeginsWith(bytes, kUtf16LeMark);
    if (littleEndian || BeginsWith(bytes, kUtf16BeMark)) {
        std::optional<std::string> text = Utf16ToUtf8(bytes.substr(2), !littleEndian);
        if (!text)
            *reason = "not valid UTF-16";
        return text;
    }
    if (BeginsWith(bytes, kUtf8Mark))
        bytes.remove_prefix(kUtf8Mark.size());
    if (!IsUtf8Text(bytes)) {
        *reason = "not valid UTF-8";
        return std::nullopt;
    }
    return std::string(bytes);
}

}  // namespace qlq
