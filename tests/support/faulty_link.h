#pragma once
// The simulator options of a link that misbehaves in every way it can without breaking the session:
// about one answer in 30 (3 %) each preceded by noise, cut into small writes or sent in the
// unknown-length form, one in 40 held back 800 ms (past the 500 ms time-out; the device reports
// response pending meanwhile), and one answer in 200 each lost or damaged (bad CRC) and one request
// in 200 answered with a transmission error. The seed makes the faults' choices repeatable; the
// pending statuses of held-back answers depend on timing, so a run is not bit-for-bit the same.
//
// The losses are the faults that cost the engine one of its three attempts (about 20 of them in a run
// of 200 open/close cycles, 1,400 commands). At these rates a command fails when all three attempts
// of it are hit, about 3 in 1,000,000 commands: such a run all succeeds about 995 times in 1,000. At
// a few percent of losses each, a lost command in such a run would be likely, not a fault of the
// engine.
#include <string>
#include <vector>

namespace qlq {

inline const std::vector<std::string> kFaultyLinkArgs = {
    "--seed",           "4242", "--junk",        "30",  "--split-writes",       "30",
    "--unknown-length", "30",   "--delay",       "800", "--delay-rate",         "40",
    "--drop-response",  "200",  "--corrupt-crc", "200", "--transmission-error", "200"};

}  // namespace qlq
