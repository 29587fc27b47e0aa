#pragma once
// A lock for the few objects that must outlive the library's statics (an unload hook still uses
// them): it holds no system object and needs no destructor, so nothing of it is left after an
// unload. Only for short sections that rarely meet.
#include <atomic>

#include "foundation/platform/clock.h"

namespace qlq {

class PSpinLock {
  public:
    void lock() {
        while (held_.test_and_set(std::memory_order_acquire)) platform::SleepFor(0);
    }
    void unlock() { held_.clear(std::memory_order_release); }

  private:
    std::atomic_flag held_ = ATOMIC_FLAG_INIT;
};

}  // namespace qlq
