/*
 * Counts notifications under an inner mutex, so a waiter holding an earlier count notices one that
 * arrives between the release of the caller's lock and its own sleep.
 */
#include "foundation/platform/condition.h"

#include <condition_variable>
#include <mutex>

namespace qlq::platform {

struct PCondition::Native {
    std::mutex lock;
    std::condition_variable changed;
    uint64_t notifications = 0;
};

PCondition::PCondition() : native_(std::make_unique<Native>()) {}

PCondition::~PCondition() = default;

void PCondition::notify_all() {
    {
        std::lock_guard<std::mutex> guard(native_->lock);
        ++native_->notifications;
    }
    native_->changed.notify_all();
}

uint64_t PCondition::Enter() {
    // Stays locked on return; WaitAndLeave adopts and releases it, so the same thread must call
    // that next.
    native_->lock.lock();
    return native_->notifications;
}

void PCondition::WaitAndLeave(uint64_t ticket, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> guard(native_->lock, std::adopt_lock);
    native_->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                              [&] { return native_->notifications != ticket; });
}

}  // namespace qlq::platform
