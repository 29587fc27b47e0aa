#pragma once
// Progress of a long transfer, one line per part (a segment of a download): on a terminal a bar
// redrawn in place with the rate and the time left, otherwise plain lines at every tenth (so that
// logs stay readable).
#include <chrono>
#include <cstdint>
#include <string>

namespace qlq::app {

class Progress {
  public:
    Progress(std::string label, uint64_t total, bool terminal);
    void Update(uint64_t done);
    // Ends the bar's line on a terminal.
    void Finish();

  private:
    std::string label_;
    uint64_t total_;
    bool terminal_;
    std::chrono::steady_clock::time_point start_;
    int lastShown_ = -1;  // percent on a terminal, tenth otherwise
};

// "12.5 KiB/s, 0:42 left" for `done` of `total` bytes after `elapsedMs`; "" while there is no rate
// to tell yet.
std::string RateText(uint64_t done, uint64_t total, uint64_t elapsedMs);

}  // namespace qlq::app
