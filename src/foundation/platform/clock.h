#pragma once
// Clocks and sleeping. All functions are thread-safe and, except SleepMs, do not block.
#include <cstdint>

namespace qlq::platform {

// Milliseconds since 1970-01-01 00:00:00 on the local wall clock (the local time of day read as if
// it were UTC), and on the UTC clock.
uint64_t LocalWallClockMs();
uint64_t UtcWallClockMs();
// Milliseconds on a clock that never jumps (arbitrary origin); for measuring durations.
uint64_t MonotonicMs();
// Blocks the calling thread for about ms milliseconds; 0 gives up the rest of the time slice.
void SleepFor(uint32_t ms);

}  // namespace qlq::platform
