#include "foundation/recursive_lock.h"

#include <windows.h>

namespace qlq {

struct PRecursiveLock::Native {
    CRITICAL_SECTION section;
};

PRecursiveLock::PRecursiveLock() : native_(std::make_unique<Native>()) {
    InitializeCriticalSection(&native_->section);
}

PRecursiveLock::~PRecursiveLock() {
    DeleteCriticalSection(&native_->section);
}

void PRecursiveLock::lock() {
    EnterCriticalSection(&native_->section);
}

void PRecursiveLock::unlock() {
    LeaveCriticalSection(&native_->section);
}

bool PRecursiveLock::try_lock() {
    return TryEnterCriticalSection(&native_->section) != FALSE;
}

}  // namespace qlq
