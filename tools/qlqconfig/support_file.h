#pragma once
// The support file: one zip a user sends to support, with the trace files, what the device and the
// program said about themselves, and the settings in force (without the trace format's keys).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "zip_writer.h"

namespace qlq::config {

struct SupportInput {
    std::vector<std::string> traceFiles;  // full paths; each goes in as "traces/<file name>"
    std::string deviceText;               // the latest device test, as text
    std::string programText;              // program, library and system versions
    // (name in the zip, path) of settings files; a missing file is noted, not an error.
    std::vector<std::pair<std::string, std::string>> settingsFiles;
    std::string environmentText;  // the OVJ2534_* variables in force
    // The trace bytes the zip holds at most, taken from the first files (the newest) on: the whole
    // archive is built in memory, and a 32-bit program has no room for 4 GiB of it.
    uint64_t maxTraceBytes = 256ull << 20;
};

struct SupportResult {
    bool written = false;
    std::string problem;             // why nothing was written
    size_t traceFiles = 0;           // trace files included
    std::vector<std::string> notes;  // what was left out and why (also in the zip's "notes.txt")
};

// The OVJ2534_* variables in force, one "NAME=value" line each (the trace format's keys shown as
// "(not included)").
std::string SupportEnvironmentText();
// The input with what every support file holds: the trace files of the trace folder, the settings
// files (the trace ini, the user's settings and `extraSettings`) and the environment.
SupportInput StandardSupportInput(const std::string& deviceText, const std::string& programText,
                                  const std::vector<std::pair<std::string, std::string>>& extraSettings);

// A trace file larger than this goes in cut at this size (the end of a long session is noted).
constexpr uint64_t kMaxSupportTraceBytes = 256ull << 20;

// Builds the zip and writes it to `zipPath` (UTF-8), replacing a file of that name.
SupportResult WriteSupportFile(const std::string& zipPath, const SupportInput& input, const ZipTime& now);

// The part of `path` after its last separator ('/' or '\\').
std::string FileNameOf(const std::string& path);

// Reads up to `maxBytes` of a file; false and *error (the system's reason) when it cannot be read.
bool ReadFileBytes(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>* bytes, bool* cut,
                   std::string* error);
// Writes `bytes` as the whole file; false and *error on failure.
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);

}  // namespace qlq::config
