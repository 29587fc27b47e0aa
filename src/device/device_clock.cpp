#include "device/device_clock.h"

#include <new>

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
    // Built in place and never destroyed: the library's unload hook still closes devices, and so
    // reads this clock, after the run time has destroyed the statics at exit. Nothing is allocated,
    // so an unload by dlclose leaves nothing behind either.
    alignas(SystemClock) static unsigned char storage[sizeof(SystemClock)];
    static SystemClock* const clock = new (storage) SystemClock;
    return *clock;
}

}  // namespace qlq
