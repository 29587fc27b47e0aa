#include "foundation/platform/thread_slot.h"

#include <atomic>

namespace qlq::platform {

namespace {

// The compiler's own thread-local storage is sound here; a plain array of them keeps the slots
// usable by an unload hook that runs after the statics are destroyed.
constexpr uintptr_t kSlotCount = 8;
constexpr uintptr_t kNoSlot = ~uintptr_t(0);
thread_local uintptr_t t_Values[kSlotCount];
std::atomic<uintptr_t> g_nextSlot{0};

}  // namespace

ThreadSlot::ThreadSlot() : key_(g_nextSlot.fetch_add(1)) {
    if (key_ >= kSlotCount)
        key_ = kNoSlot;
}

ThreadSlot::~ThreadSlot() = default;

uintptr_t ThreadSlot::Get() const {
    return key_ == kNoSlot ? 0 : t_Values[key_];
}

void ThreadSlot::Set(uintptr_t value) {
    if (key_ != kNoSlot)
        t_Values[key_] = value;
}

}  // namespace qlq::platform
