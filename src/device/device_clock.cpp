/*
 * Supplies the default device clock by forwarding to the platform's monotonic time and sleep; one
 * shared instance is built on first use.
 */
#include "device/device_clock.h"

#include "foundation/platform/clock.h"

namespace qlq {
namespace {

class SystemClock : public DeviceClock {
  public:
    uint64_t NowMs() override { return platform::MonotonicMs(); }
    void SleepMs(uint32_t ms) override { platform::SleepFor(ms); }
};

}  // namespace

DeviceClock& SystemDeviceClock() {
    static SystemClock clock;
    return clock;
}

}  // namespace qlq
