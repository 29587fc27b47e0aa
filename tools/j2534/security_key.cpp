#include "security_key.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <stdexcept>

#include "command_line.h"
#include "commands/command_support.h"
#include "common/platform/shared_library.h"
#include "input_file.h"
#include "platform/process.h"
#include "session.h"

namespace qlq::app {
namespace {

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
    KeyProgram(std::string path, uint32_t timeoutMs) : path_(std::move(path)), timeoutMs_(timeoutMs) {}
    std::vector<uint8_t> Key(uint8_t level, const std::vector<uint8_t>& seed) override {
        std::string output, error;
        if (!RunHelperProgram(path_, {HexDigits({level}), HexDigits(seed)}, timeoutMs_, &output, &error))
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
    uint32_t timeoutMs_;
};

using ComputeKey = int (*)(unsigned, const unsigned char*, unsigned, unsigned char*, unsigned, unsigned*);

class KeyLibrary : public KeySource {
  public:
    KeyLibrary(std::string path, ModuleHandle module, ComputeKey compute)
        : path_(std::move(path)), module_(module), compute_(compute) {}
    ~KeyLibrary() override { UnloadModule(module_); }
    KeyLibrary(const KeyLibrary&) = delete;
    KeyLibrary& operator=(const KeyLibrary&) = delete;

    std::vector<uint8_t> Key(uint8_t level, const std::vector<uint8_t>& seed) override {
        std::vector<uint8_t> key(kMaxKeySize);
        unsigned size = 0;
        if (compute_(level, seed.data(), static_cast<unsigned>(seed.size()), key.data(), kMaxKeySize,
                     &size) != 0)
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
    ModuleHandle module_;
    ComputeKey compute_;
};

// The library loaded and its key function found, or an InputError saying why not. A bare name is
// the file of that name in this folder when there is one: the loader would search only the
// system's folders for it.
std::unique_ptr<KeySource> OpenKeyLibrary(const std::string& name) {
    const bool bare = name.find('/') == std::string::npos && name.find(PathSeparator()) == std::string::npos;
    const std::string path = bare && FileExists(name) ? std::string(".") + PathSeparator() + name : name;
    if (!bare || path != name) {
        try {
            CheckInputFile(path, UINTMAX_MAX);
        } catch (const std::runtime_error& e) {
            throw InputError(std::string("key library: ") + e.what());
        }
    }
    std::string error;
    const ModuleHandle module = LoadModule(path, &error);
    if (!module)
        throw InputError("cannot load key library " + path + ": " + error);
    const auto compute = reinterpret_cast<ComputeKey>(FindExport(module, "qlq_compute_key"));
    if (!compute) {
        UnloadModule(module);
        throw InputError("key library " + path + " exports no qlq_compute_key");
    }
    return std::make_unique<KeyLibrary>(path, module, compute);
}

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

std::unique_ptr<KeySource> MakeKeySource(const KeyOptions& options) {
    if (int(!options.program.empty()) + int(!options.library.empty()) + int(!options.algorithm.empty()) > 1)
        throw UsageError("give only one of --key-program, --key-library and --key-algorithm");
    if (!options.algorithm.empty() && options.algorithm != "q4sim")
        throw UsageError("unknown --key-algorithm \"" + options.algorithm +
                         "\"; the only built-in one is q4sim (the simulator's)");
    if (!options.program.empty()) {
        std::string error;
        const std::string path = ResolveProgram(options.program, &error);
        if (path.empty())
            throw InputError("key program: " + error);
        return std::make_unique<KeyProgram>(path, options.programTimeoutMs);
    }
    if (!options.library.empty())
        return OpenKeyLibrary(options.library);
    if (!options.algorithm.empty())
        return std::make_unique<Q4SimAlgorithm>();
    return nullptr;
}

}  // namespace qlq::app
