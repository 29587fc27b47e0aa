#include "security_key.h"

#include <algorithm>
#include <cctype>

#include "command_line.h"
#include "commands/command_support.h"
#include "common/platform/shared_library.h"
#include "platform/process.h"
#include "session.h"

namespace qlq::app {
namespace {

constexpr uint32_t kKeyProgramTimeoutMs = 10000;
constexpr unsigned kMaxKeySize = 256;
constexpr size_t kMaxKeyOutput = 4096;  // room for the longest key in hex with any spacing

std::string HexDigits(const std::vector<uint8_t>& bytes) {
    std::string text = HexText(bytes);
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

// At most `limit` characters of a helper's output, each control or non-ASCII byte shown as '?', so
// that garbage cannot drive the terminal.
std::string Printable(const std::string& text, size_t limit) {
    std::string shown = text.substr(0, limit);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            c = '?';
    return text.size() > limit ? shown + "..." : shown;
}

class KeyProgram : public KeySource {
  public:
    explicit KeyProgram(std::string path) : path_(std::move(path)) {}
    std::vector<uint8_t> Key(uint8_t level, const std::vector<uint8_t>& seed) override {
        std::string output, error;
        if (!RunHelperProgram(path_, {HexDigits({level}), HexDigits(seed)}, kKeyProgramTimeoutMs, &output,
                              &error))
            throw SessionError("key program: " + error);
        if (output.size() > kMaxKeyOutput)
            throw SessionError("key program " + path_ + " printed more than " +
                               std::to_string(kMaxKeyOutput) + " bytes; a key is 1 to " +
                               std::to_string(kMaxKeySize) + " bytes in hex");
        std::string digits;
        for (char c : output)
            if (!std::isspace(static_cast<unsigned char>(c)))
                digits += c;
        std::vector<uint8_t> key;
        try {
            key = ParseHexBytes(digits, "key");
        } catch (const UsageError&) {
            throw SessionError("key program " + path_ + " printed no key in hex: \"" + Printable(output, 80) +
                               "\"");
        }
        if (key.empty() || key.size() > kMaxKeySize)
            throw SessionError("key program " + path_ + " printed a key of " + std::to_string(key.size()) +
                               " bytes; a key has 1 to " + std::to_string(kMaxKeySize));
        return key;
    }
    std::string Describe() const override { return "key program " + path_; }

  private:
    std::string path_;
};

class KeyLibrary : public KeySource {
  public:
    explicit KeyLibrary(std::string path) : path_(std::move(path)) {}
    ~KeyLibrary() override { UnloadModule(module_); }
    std::vector<uint8_t> Key(uint8_t level, const std::vector<uint8_t>& seed) override {
        using ComputeKey =
            int (*)(unsigned, const unsigned char*, unsigned, unsigned char*, unsigned, unsigned*);
        if (!module_) {
            std::string error;
            module_ = LoadModule(path_, &error);
            if (!module_)
                throw SessionError("cannot load key library " + path_ + ": " + error);
        }
        const auto compute = reinterpret_cast<ComputeKey>(FindExport(module_, "qlq_compute_key"));
        if (!compute)
            throw SessionError("key library " + path_ + " exports no qlq_compute_key");
        std::vector<uint8_t> key(kMaxKeySize);
        unsigned size = 0;
        if (compute(level, seed.data(), static_cast<unsigned>(seed.size()), key.data(), kMaxKeySize, &size) !=
            0)
            throw SessionError("key library " + path_ + " computed no key for the seed " + HexDigits(seed));
        if (size == 0 || size > kMaxKeySize)
            throw SessionError("key library " + path_ + " returned a key of " + std::to_string(size) +
                               " bytes");
        key.resize(size);
        return key;
    }
    std::string Describe() const override { return "key library " + path_; }

  private:
    std::string path_;
    ModuleHandle module_ = nullptr;
};

class Q4SimAlgorithm : public KeySource {
  public:
    std::vector<uint8_t> Key(uint8_t, const std::vector<uint8_t>& seed) override {
        if (seed.size() != 4)
            throw SessionError("the q4sim key algorithm takes a 4-byte seed, not " +
                               std::to_string(seed.size()));
        const uint32_t key = Q4SimKey((uint32_t(seed[0]) << 24) | (uint32_t(seed[1]) << 16) |
                                      (uint32_t(seed[2]) << 8) | seed[3]);
        return {uint8_t(key >> 24), uint8_t(key >> 16), uint8_t(key >> 8), uint8_t(key)};
    }
    std::string Describe() const override { return "the q4sim simulator's key algorithm"; }
};

}  // namespace

uint32_t Q4SimKey(uint32_t seed) {
    return ((seed << 7) | (seed >> 25)) ^ 0x5A3C9E1Fu;
}

std::unique_ptr<KeySource> MakeKeySource(const std::string& program, const std::string& library,
                                         const std::string& algorithm) {
    if (int(!program.empty()) + int(!library.empty()) + int(!algorithm.empty()) > 1)
        throw UsageError("give only one of --key-program, --key-library and --key-algorithm");
    if (!algorithm.empty() && algorithm != "q4sim")
        throw UsageError("unknown --key-algorithm \"" + algorithm +
                         "\"; the only built-in one is q4sim (the simulator's)");
    if (!program.empty())
        return std::make_unique<KeyProgram>(program);
    if (!library.empty())
        return std::make_unique<KeyLibrary>(library);
    if (!algorithm.empty())
        return std::make_unique<Q4SimAlgorithm>();
    return nullptr;
}

}  // namespace qlq::app
