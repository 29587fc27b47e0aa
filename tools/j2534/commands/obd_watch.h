#pragma once
// obd watch: live values of mode 01 PIDs as scan tools show them, a row per reading, until Ctrl+C.
#include <cstdint>
#include <ostream>
#include <vector>

#include "command_line.h"
#include "obd_link.h"

namespace qlq::app {

struct WatchOptions {
    std::vector<uint8_t> pids;  // in the order given, each once
    uint32_t intervalMs = 500;  // from the start of one reading to the next
};

// The PIDs (hex, with or without 0x) and --interval; a UsageError for a PID that is a support bitmap
// (00, 20, ... E0) or out of range.
WatchOptions ParseWatchOptions(const std::vector<std::string>& pidWords, const Arguments& args);

// Reads the PIDs from every ECU that supports them, on and on until Ctrl+C; each reading is a row on
// standard output and, with `csv`, a line of comma-separated values. A PID that no ECU supports
// ends it before the first reading (SessionError).
void WatchPids(ObdLink& link, const WatchOptions& options, std::ostream* csv);

}  // namespace qlq::app
