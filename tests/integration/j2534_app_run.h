#pragma once
// The built j2534 program run as a technician runs it, and the small helpers its tests share:
// the command line with the library under test, matching what it printed, scratch files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "program_run.h"

namespace qlq {

inline std::vector<std::string> J2534(std::vector<std::string> args) {
    args.insert(args.begin(), {J2534_PATH, "--lib", QLQ432_LIBRARY_PATH});
    return args;
}

inline ::testing::AssertionResult Printed(const std::string& text, const std::string& pattern) {
    if (std::regex_search(text, std::regex(pattern)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no match for /" << pattern << "/ in:\n" << text;
}

inline std::string Describe(const ProgramOutput& r) {
    return "stdout:\n" + r.out + "stderr:\n" + r.err;
}

// A file name of this test process's own in the temporary folder.
inline std::string TempPath(const std::string& name) {
    return ::testing::TempDir() + "qlq432-" + std::to_string(getpid()) + "-" + name;
}

inline std::vector<uint8_t> RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

inline void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

}  // namespace qlq
