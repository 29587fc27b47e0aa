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
    // Never destroyed: the library's unload hook still closes devices, and so reads this clock, after
    // the run time has destroyed the statics at exit.
    static SystemClock* const clock = new SystemClock;
    return *clock;
}

}  // namespace qlq
