#pragma once
// Millisecond stopwatch for every time-out of the library. It runs on a monotonic clock, so a
// change of the wall clock (daylight saving, a time sync) neither cuts a time-out short nor
// stretches it.
#include <cstdint>

namespace qlq {

class PStopwatch {
  public:
    // Stopped, nothing measured.
    void Reset();
    // Starts (or restarts) from now; the elapsed time becomes 0.
    void Start();
    // Milliseconds since Start (low 32 bits); 0 if never started. Remembered for LastElapsed.
    uint32_t Elapsed();
    // limit - Elapsed(), never below 0.
    uint32_t Remaining(uint32_t limit);
    // The value measured by the last Elapsed or Remaining call.
    uint32_t LastElapsed() const { return elapsed_; }
    bool IsRunning() const { return running_; }

  private:
    bool running_ = false;
    uint64_t start_ = 0;
    uint32_t elapsed_ = 0;
};

}  // namespace qlq
