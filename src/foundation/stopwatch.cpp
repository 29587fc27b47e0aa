/*
 * Measures elapsed milliseconds from the monotonic clock, so changes to the wall clock do not
 * disturb it. Start begins again from zero, and Reset stops the count.
 */
#include "foundation/stopwatch.h"

#include "foundation/platform/clock.h"

namespace qlq {

void PStopwatch::Reset() {
    running_ = false;
    start_ = 0;
    elapsed_ = 0;
}

void PStopwatch::Start() {
    running_ = true;
    start_ = platform::MonotonicMs();
    elapsed_ = 0;
}

uint32_t PStopwatch::Elapsed() {
    // The difference is kept in 32 bits and wraps to 0 after about 49.7 days.
    if (running_)
        elapsed_ = static_cast<uint32_t>(platform::MonotonicMs() - start_);
    return elapsed_;
}

uint32_t PStopwatch::Remaining(uint32_t limit) {
    uint32_t elapsed = Elapsed();
    // Stops at 0 instead of wrapping: with a limit of 100, 30 elapsed leaves 70 and 130 leaves 0.
    return elapsed > limit ? 0 : limit - elapsed;
}

}  // namespace qlq
