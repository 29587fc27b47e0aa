#pragma once
// The time source of a device instance: every time-out, pause and "how long since" of the byte
// protocol reads this clock, so tests can run the engine on simulated time.
#include <cstdint>

namespace qlq {

class DeviceClock {
  public:
    virtual ~DeviceClock() = default;
    // Milliseconds on a clock that never jumps (arbitrary origin). Does not block.
    virtual uint64_t NowMs() = 0;
    // Blocks the calling thread for about ms milliseconds.
    virtual void SleepMs(uint32_t ms) = 0;
};

// The process's monotonic clock and real sleeping; thread-safe, lives for the whole process.
DeviceClock& SystemDeviceClock();

}  // namespace qlq
