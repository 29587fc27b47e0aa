#pragma once
// Progress of a long transfer: a bar redrawn in place on a terminal, plain lines at every tenth
// otherwise (so that logs stay readable).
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
    int lastShown_ = -1;  // percent on a terminal, tenth otherwise
};

}  // namespace qlq::app
