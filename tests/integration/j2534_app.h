#pragma once
// What the end-to-end tests of the j2534 application share: the program's command line, checks on
// what it printed, and files of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "support/program_run.h"

namespace qlq {

// The j2534 program of the build with the library of the build.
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

// A path in the test's temporary folder, unique to this test process.
inline std::string TempPath(const std::string& name) {
    return ::testing::TempDir() + "qlq432-" + std::to_string(getpid()) + "-" + name;
}

// `size` bytes that only depend on `seed`.
inline std::vector<uint8_t> RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

inline void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

inline std::vector<std::string> LogLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The microseconds of a candump log line's time stamp, and what follows it.
inline std::pair<long long, std::string> LogEntry(const std::string& line) {
    const size_t close = line.find(')');
    const std::string stamp = line.substr(1, close - 1);
    const size_t dot = stamp.find('.');
    return {std::stoll(stamp.substr(0, dot)) * 1000000 + std::stoll(stamp.substr(dot + 1)),
            line.substr(close + 2)};
}

}  // namespace qlq
