#pragma once
// The words of a command line after the command name: options, flags and positional words, and the
// checked conversions of their texts. Every failure is a UsageError, which the program reports with
// the command's usage text and exit code 2.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace qlq::app {

class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A file the user named that cannot be used (a broken flash file, a key program that cannot run):
// exit code 2 as for bad usage, but with its one message, since the command line itself was right.
class InputError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Arguments {
  public:
    // Splits `words`: "--name VALUE" for the names in `valueOptions`, "--name" for those in `flags`,
    // everything else positional. An unknown "--name", a missing value or a repeated option is a
    // UsageError.
    Arguments(const std::vector<std::string>& words, const std::set<std::string>& valueOptions,
              const std::set<std::string>& flags = {});

    std::optional<std::string> Option(const std::string& name) const;
    bool Flag(const std::string& name) const { return flags_.count(name) != 0; }

    const std::vector<std::string>& positional() const { return positional_; }
    // A UsageError naming the first option or flag given that is not in `allowed`, as "option --x
    // does not belong to `context`".
    void AllowOnly(const std::set<std::string>& allowed, const std::string& context) const;

  private:
    std::map<std::string, std::string> options_;
    std::set<std::string> flags_;
    std::vector<std::string> positional_;
};

// Decimal or 0x-prefixed hexadecimal, at most `max`. `what` names the value in the message.
uint32_t ParseUnsigned(const std::string& text, const std::string& what, uint32_t max = 0xFFFFFFFFu);

// Hexadecimal with or without 0x ("F190", "0xF190", "7e0"), at most `max`.
uint32_t ParseHex(const std::string& text, const std::string& what, uint32_t max = 0xFFFFFFFFu);

// A duration in seconds ("10", "0.5"), positive and at most one day.
double ParseSeconds(const std::string& text, const std::string& what);

// Hexadecimal bytes, two digits each; the words are joined, and a space, ":" or "-" may separate bytes
// ("0201", "02 01 0C", "02:01:0C"); each group may start with 0x ("0x0201", "0x02 0x01"). At least
// one byte.
std::vector<uint8_t> ParseHexBytes(const std::vector<std::string>& words, const std::string& what);
std::vector<uint8_t> ParseHexBytes(const std::string& word, const std::string& what);

}  // namespace qlq::app
