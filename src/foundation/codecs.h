#pragma once
// Text encodings of byte buffers used as block methods of the encrypted file format: hexadecimal,
// Base32 and Base64 (RFC 4648 alphabets, "=" padding, no line breaks).
// Decoders return nullopt for input they reject; an empty vector is a valid (empty) result.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qlq {

// The value of one hexadecimal digit (0-9, A-F, a-f), or -1 for any other character.
int HexDigitValue(char c);

// 2n upper-case characters, high nibble first.
std::vector<uint8_t> HexEncode(const uint8_t* data, size_t n);
// Appends each of the n bytes as prefix, two upper-case hex digits, suffix (" 0x41", "41 "): the trace
// dumps' form, without formatting a string per byte.
void AppendHexBytes(std::string& out, const uint8_t* data, size_t n, std::string_view prefix,
                    std::string_view suffix);
// n/2 bytes; an odd n gives an empty result; a character outside 0-9, A-F, a-f is rejected.
std::optional<std::vector<uint8_t>> HexDecode(const uint8_t* text, size_t n);

// 8 * ceil(n/5) characters; a last group of 1..4 bytes gives 2, 4, 5 or 7 characters and padding.
std::vector<uint8_t> Base32Encode(const uint8_t* data, size_t n);
// n not a multiple of 8 gives an empty result. Lower-case letters are accepted. Padding is allowed
// only in the last group, from the 3rd, 5th, 6th or 8th character to its end; anything else outside
// the alphabet is rejected.
std::optional<std::vector<uint8_t>> Base32Decode(const uint8_t* text, size_t n);

// 4 * ceil(n/3) characters, the last group padded with one or two "=".
std::vector<uint8_t> Base64Encode(const uint8_t* data, size_t n);
// n == 0: empty result. n below 4 or not a multiple of 4, "=" anywhere but the last one or two
// characters, or any character outside the alphabet: rejected.
std::optional<std::vector<uint8_t>> Base64Decode(const uint8_t* text, size_t n);

}  // namespace qlq
