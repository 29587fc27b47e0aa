/*
 * Converts bytes to hexadecimal, Base32 and Base64 text and back. Both Base encoders run through
 * one routine that packs a group of bytes into an integer and cuts it into characters, while their
 * decoders each rebuild that integer and check characters and padding as they go. Hex works byte
 * by byte through a shared digit lookup. The functions keep no state, and a decoder drops its
 * partial output when it rejects the text.
 */
#include "foundation/codecs.h"

#include "foundation/hex_digits.h"

namespace qlq {

namespace {

constexpr char kBase32Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kInvalid = -1;

// Both letter cases give the same value, and the digits follow the letters: '2' is 26 and '7' is
// 31. The padding sign is no digit and gives kInvalid.
int Base32Value(uint8_t c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a';
    if (c >= '2' && c <= '7')
        return c - '2' + 26;
    return kInvalid;
}

// Unlike Base32, the case matters here: 'A' is 0 and 'a' is 26.
int Base64Value(uint8_t c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return kInvalid;
}

// Bytes a Base32 group yields for the number of its characters before the padding.
int Base32BytesFor(size_t chars) {
    // Whole bytes never produce 1, 3 or 6 characters: one byte needs 2 characters (10 bits), two
    // bytes need 4 (20 bits). Zero characters, a group of nothing but padding, is refused as well.
    switch (chars) {
        case 2:
            return 1;
        case 4:
            return 2;
        case 5:
            return 3;
        case 7:
            return 4;
        case 8:
            return 5;
        default:
            return kInvalid;
    }
}

// Encodes `n` bytes in groups of `groupBytes`, each as characters of `bitsPerChar` bits from
// `alphabet`; a short last group gets the characters its bits need and '=' for the rest.
std::vector<uint8_t> EncodeInGroups(const uint8_t* data, size_t n, size_t groupBytes, size_t bitsPerChar,
                                    const char* alphabet) {
    // Gives 8 characters for Base32 (5 bytes of 8 bits, 5 bits each) and 4 for Base64 (3 bytes, 6
    // bits each).
    const size_t groupChars = groupBytes * 8 / bitsPerChar;
    const uint64_t mask = (uint64_t{1} << bitsPerChar) - 1;
    std::vector<uint8_t> out;
    out.reserve((n + groupBytes - 1) / groupBytes * groupChars);
    for (size_t i = 0; i < n; i += groupBytes) {
        const size_t take = n - i < groupBytes ? n - i : groupBytes;
        uint64_t bits = 0;
        // Missing bytes enter as zeros, so a short group sits at the top of the integer and the
        // same shifts serve it.
        for (size_t k = 0; k < groupBytes; ++k) bits = bits << 8 | (k < take ? data[i + k] : 0);
        // Rounds up to the characters that the bits need. The single byte 0x41 in Base64 gives
        // bits = 0x410000 and (8 + 5) / 6 = 2 characters, both of value 16, hence "QQ==".
        const size_t chars = (take * 8 + bitsPerChar - 1) / bitsPerChar;
        for (size_t k = 0; k < groupChars; ++k) {
            const size_t shift = (groupChars - 1 - k) * bitsPerChar;
            out.push_back(k < chars ? static_cast<uint8_t>(alphabet[(bits >> shift) & mask])
                                    : static_cast<uint8_t>('='));
        }
    }
    return out;
}

}  // namespace

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return kInvalid;
}

std::vector<uint8_t> HexEncode(const uint8_t* data, size_t n) {
    std::vector<uint8_t> out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(static_cast<uint8_t>(kUpperHexDigits[data[i] >> 4]));
        out.push_back(static_cast<uint8_t>(kUpperHexDigits[data[i] & 0x0F]));
    }
    return out;
}

void AppendHexBytes(std::string& out, const uint8_t* data, size_t n, std::string_view prefix,
                    std::string_view suffix) {
    out.reserve(out.size() + n * (prefix.size() + 2 + suffix.size()));
    for (size_t i = 0; i < n; ++i) {
        out.append(prefix);
        out.push_back(kUpperHexDigits[data[i] >> 4]);
        out.push_back(kUpperHexDigits[data[i] & 0x0F]);
        out.append(suffix);
    }
}

std::optional<std::vector<uint8_t>> HexDecode(const uint8_t* text, size_t n) {
    std::vector<uint8_t> out;
    if (n % 2 != 0)
        return out;
    out.reserve(n / 2);
    for (size_t i = 0; i < n; i += 2) {
        int high = HexDigitValue(static_cast<char>(text[i]));
        int low = HexDigitValue(static_cast<char>(text[i + 1]));
        if (high == kInvalid || low == kInvalid)
            return std::nullopt;
        out.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return out;
}

std::vector<uint8_t> Base32Encode(const uint8_t* data, size_t n) {
    return EncodeInGroups(data, n, 5, 5, kBase32Alphabet);
}

std::optional<std::vector<uint8_t>> Base32Decode(const uint8_t* text, size_t n) {
    std::vector<uint8_t> out;
    if (n % 8 != 0)
        return out;
    out.reserve(n / 8 * 5);
    for (size_t i = 0; i < n; i += 8) {
        size_t chars = 0;
        while (chars < 8 && text[i + chars] != '=') ++chars;
        // Once padding has begun, nothing but padding may follow in the group.
        for (size_t k = chars; k < 8; ++k) {
            if (text[i + k] != '=')
                return std::nullopt;
        }
        const bool lastGroup = i + 8 == n;
        int bytes = Base32BytesFor(chars);
        // Runs before any digit is converted: a group with padding is valid only at the very end
        // of the text.
        if (bytes == kInvalid || (chars < 8 && !lastGroup))
            return std::nullopt;
        uint64_t bits = 0;
        for (size_t k = 0; k < 8; ++k) {
            int value = k < chars ? Base32Value(text[i + k]) : 0;
            if (value == kInvalid)
                return std::nullopt;
            bits = bits << 5 | static_cast<uint64_t>(value);
        }
        // The group holds 40 bits with the first byte at bit 32. "IE======" has values 8 and 4 and
        // yields one byte, 0x41; the two spare bits of the 'E' are dropped without a check.
        for (int k = 0; k < bytes; ++k) out.push_back(static_cast<uint8_t>(bits >> (32 - 8 * k)));
    }
    return out;
}

std::vector<uint8_t> Base64Encode(const uint8_t* data, size_t n) {
    return EncodeInGroups(data, n, 3, 6, kBase64Alphabet);
}

std::optional<std::vector<uint8_t>> Base64Decode(const uint8_t* text, size_t n) {
    std::vector<uint8_t> out;
    if (n == 0)
        return out;
    if (n % 4 != 0)
        return std::nullopt;
    size_t padding = 0;
    // The length tests above guarantee at least four characters, so text[n - 2] exists.
    if (text[n - 1] == '=')
        padding = text[n - 2] == '=' ? 2 : 1;
    out.reserve(n / 4 * 3);
    for (size_t i = 0; i < n; i += 4) {
        const bool lastGroup = i + 4 == n;
        // Only the last two characters were examined for padding. Any other '=' is converted like
        // a digit below and rejected there, as in "A===", where the second character fails.
        const size_t chars = lastGroup ? 4 - padding : 4;
        uint32_t bits = 0;
        for (size_t k = 0; k < 4; ++k) {
            int value = k < chars ? Base64Value(text[i + k]) : 0;
            if (value == kInvalid)
                return std::nullopt;
            bits = bits << 6 | static_cast<uint32_t>(value);
        }
        // c characters carry c - 1 whole bytes: "QQ==" has 2, giving bits = 0x410000 and the
        // single byte 0x41.
        for (size_t k = 0; k + 1 < chars; ++k) out.push_back(static_cast<uint8_t>(bits >> (16 - 8 * k)));
    }
    return out;
}

}  // namespace qlq
