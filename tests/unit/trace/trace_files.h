#pragma once
// Test helpers: a directory of the test's own, and the lines of a trace file read back the way
// support reads them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "foundation/crypto_keys.h"
#include "trace/trace_reader.h"

namespace qlq::test {

class TempDir {
  public:
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process's own too: the same test may run in another build's test run at the same time.
        path_ = std::filesystem::temp_directory_path() /
                (std::string("qlq_trace_") + info->test_suite_name() + "_" + info->name() + "_" +
                 std::to_string(std::random_device{}()));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // The directory with its trailing separator, as GetTempDirectory gives it.
    std::string dir() const { return (path_ / "").string(); }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    void Write(const std::string& name, const std::string& content) const {
        std::ofstream(file(name), std::ios::binary) << content;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    std::filesystem::path path_;
};

// The trace text of a file (whole blocks only, as a crash leaves them) and how reading ended.
struct TraceText {
    std::string text;
    trace::Ending ending = trace::Ending::kDamaged;
};

inline TraceText ReadTrace(const std::string& path, const CryptoKeys& keys = DefaultCryptoKeys()) {
    TraceText result;
    const trace::ReadSummary summary =
        trace::ReadTraceFile(path, keys, [&](const trace::BlockRecord&, const std::vector<uint8_t>& plain) {
            result.text.append(plain.begin(), plain.end());
        });
    result.ending = summary.ending;
    return result;
}

// The messages of a trace text, the time stamps cut off; a line without its stamp is kept whole.
inline std::vector<std::string> Messages(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.size() >= 15 && line[0] == '[' && line[13] == ']' && line[14] == ' ')
            line.erase(0, 15);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

}  // namespace qlq::test
