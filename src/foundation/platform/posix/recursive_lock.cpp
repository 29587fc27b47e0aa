#include "foundation/recursive_lock.h"

#include <mutex>

namespace qlq {

struct PRecursiveLock::Native {
    std::recursive_mutex mutex;
};

PRecursiveLock::PRecursiveLock() : native_(std::make_unique<Native>()) {}

PRecursiveLock::~PRecursiveLock() = default;

void PRecursiveLock::lock() {
    native_->mutex.lock();
}

void PRecursiveLock::unlock() {
    native_->mutex.unlock();
}

bool PRecursiveLock::try_lock() {
    return native_->mutex.try_lock();
}

}  // namespace qlq
