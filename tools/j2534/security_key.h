#pragma once
// Where the key for a security-access seed comes from. Keys are the vehicle maker's secret, so the
// tool has none built in: the user names a program or a shared library that computes them. The one
// algorithm the tool knows is the simulator's, and only under its name.
//
// A key program is run as   PROGRAM LEVEL SEED   (LEVEL: the requestSeed sub-function as two hex
// digits, SEED: the seed bytes as hex digits) and prints the key as hex digits on its standard
// output (spaces and a final newline allowed); any exit status other than 0 is a failure.
//
// A key library exports, with C linkage and the platform's default calling convention,
//   int qlq_compute_key(unsigned level, const unsigned char* seed, unsigned seed_size,
//                       unsigned char* key, unsigned key_capacity, unsigned* key_size);
// returning 0 with the key in key[0..*key_size) (at most key_capacity = 256 bytes), or non-zero for
// a seed it cannot answer.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qlq::app {

class KeySource {
  public:
    virtual ~KeySource() = default;
    // The key for `seed` at security level `level` (the requestSeed sub-function); throws
    // SessionError when none can be computed.
    virtual std::vector<uint8_t> Key(uint8_t level, const std::vector<uint8_t>& seed) = 0;
    // "key program PATH" for messages and dry runs.
    virtual std::string Describe() const = 0;
};

struct KeyOptions {
    std::string program;    // --key-program: a path, or a name looked up in PATH
    std::string library;    // --key-library: a path; a bare name is a file of this folder if there is one
    std::string algorithm;  // --key-algorithm: "q4sim" or empty
    uint32_t programTimeoutMs = 10000;
};

// The key source the options name, checked before any session opens: only one may be given (a
// UsageError otherwise); a program that is missing, no regular file or not executable, and a
// library that cannot be loaded or exports no qlq_compute_key, are an InputError with the reason.
// Null when none is named.
std::unique_ptr<KeySource> MakeKeySource(const KeyOptions& options);

// The simulator ECU's algorithm: a 4-byte seed rotated left by 7 bits, XOR 0x5A3C9E1F.
uint32_t Q4SimKey(uint32_t seed);

}  // namespace qlq::app
