#include "command_line.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace qlq::app {

Arguments::Arguments(const std::vector<std::string>& words, const std::set<std::string>& valueOptions,
                     const std::set<std::string>& flags) {
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // A bare "--" and single-dash words such as "-5" count as positional; the shortest option
        // is "--" plus one character.
        if (word.size() < 3 || word.compare(0, 2, "--") != 0) {
            positional_.push_back(word);
            continue;
        }
        const std::string name = word.substr(2);
        // Flags are looked up first, so a name present in both sets would never take a value.
        if (flags.count(name)) {
            if (!flags_.insert(name).second)
                throw UsageError("option " + word + " given twice");
            continue;
        }
        if (!valueOptions.count(name))
            throw UsageError("unknown option " + word);
        if (i + 1 >= words.size())
            throw UsageError("option " + word + " needs a value");
        // The next word is consumed whatever it looks like, even if it starts with "--". The
        // reference in word was bound before the increment, so the message still names the option.
        if (!options_.emplace(name, words[++i]).second)
            throw UsageError("option " + word + " given twice");
    }
}

void Arguments::AllowOnly(const std::set<std::string>& allowed, const std::string& context) const {
    for (const auto& option : options_)
        if (!allowed.count(option.first))
            throw UsageError("option --" + option.first + " does not belong to " + context);
    for (const std::string& flag : flags_)
        if (!allowed.count(flag))
            throw UsageError("option --" + flag + " does not belong to " + context);
}

std::optional<std::string> Arguments::Option(const std::string& name) const {
    const auto it = options_.find(name);
    if (it == options_.end())
        return std::nullopt;
    return it->second;
}

uint32_t ParseUnsigned(const std::string& text, const std::string& what, uint32_t max) {
    // A bare "0x" is too short to count as hexadecimal and then fails the decimal check on its
    // "x".
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    bool valid = !digits.empty();
    // Checking each character refuses "-1", which strtoull would wrap to a huge value.
    for (char c : digits)
        valid = valid && (hex ? std::isxdigit(static_cast<unsigned char>(c))
                              : std::isdigit(static_cast<unsigned char>(c)));
    if (!valid)
        throw UsageError(what + " must be a number (decimal or 0x hexadecimal), not \"" + text + "\"");
    errno = 0;
    // The base is explicit, so "010" is 10 and not octal 8, and "0x1F4" is 500. ERANGE covers
    // values too large even for 64 bits.
    const unsigned long long value = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
    if (errno == ERANGE || value > max)
        throw UsageError(what + " " + text + " is out of range (at most " + std::to_string(max) + ")");
    return static_cast<uint32_t>(value);
}

uint32_t ParseHex(const std::string& text, const std::string& what, uint32_t max) {
    const bool prefixed = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = prefixed ? text.substr(2) : text;
    bool valid = !digits.empty();
    for (char c : digits) valid = valid && std::isxdigit(static_cast<unsigned char>(c));
    if (!valid)
        throw UsageError(what + " must be hexadecimal (with or without 0x), not \"" + text + "\"");
    const size_t significant = digits.size() - std::min(digits.find_first_not_of('0'), digits.size());
    const unsigned long long value = significant > 8 ? ~0ull : std::strtoull(digits.c_str(), nullptr, 16);
    if (value > max) {
        char limit[16];
        std::snprintf(limit, sizeof limit, "%X", max);
        throw UsageError(what + " " + text + " is out of range (at most " + limit + ")");
    }
    return static_cast<uint32_t>(value);
}

double ParseSeconds(const std::string& text, const std::string& what) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // Requiring a leading digit refuses " 5", "-1", ".5", "inf" and "nan", all of which strtod
    // accepts. The comparison with end below refuses trailing text, as in "10s".
    const bool plain = !text.empty() && std::isdigit(static_cast<unsigned char>(text[0]));
    if (!plain || errno == ERANGE || end != text.c_str() + text.size() || !(value > 0) || value > 86400)
        throw UsageError(what + " must be a number of seconds above 0 and at most 86400, not \"" + text +
                         "\"");
    return value;
}

std::vector<uint8_t> ParseHexBytes(const std::vector<std::string>& words, const std::string& what) {
    std::string digits;
    for (const std::string& word : words) {
        for (size_t i = 0; i < word.size(); ++i) {
            const char c = word[i];
            // "0x" may start a group of bytes: at the start of the word or after a separator.
            const bool groupStart = i == 0 || word[i - 1] == ':' || word[i - 1] == '-' || word[i - 1] == ' ';
            if (groupStart && c == '0' && i + 1 < word.size() && (word[i + 1] == 'x' || word[i + 1] == 'X') &&
                digits.size() % 2 == 0) {
                ++i;
                continue;
            }
            if (c == ':' || c == '-' || c == ' ') {
                if (digits.size() % 2)
                    throw UsageError(what + ": \"" + word + "\" has a byte with one hex digit");
                continue;
            }
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                throw UsageError(what + ": \"" + word + "\" is not hexadecimal bytes");
            digits += c;
        }
        if (digits.size() % 2)
            throw UsageError(what + ": \"" + word + "\" has a byte with one hex digit");
    }
    if (digits.empty())
        throw UsageError(what + ": no bytes given");
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
    return bytes;
}

std::vector<uint8_t> ParseHexBytes(const std::string& word, const std::string& what) {
    return ParseHexBytes(std::vector<std::string>{word}, what);
}

}  // namespace qlq::app
