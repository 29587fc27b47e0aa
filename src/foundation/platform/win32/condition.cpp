#include "foundation/platform/condition.h"

#include <windows.h>

namespace qlq::platform {

struct PCondition::Native {
    CRITICAL_SECTION lock;
    CONDITION_VARIABLE changed;
    uint64_t notifications = 0;
};

PCondition::PCondition() : native_(std::make_unique<Native>()) {
    InitializeCriticalSection(&native_->lock);
    InitializeConditionVariable(&native_->changed);
}

PCondition::~PCondition() {
    DeleteCriticalSection(&native_->lock);
}

void PCondition::notify_all() {
    EnterCriticalSection(&native_->lock);
    ++native_->notifications;
    LeaveCriticalSection(&native_->lock);
    WakeAllConditionVariable(&native_->changed);
}

uint64_t PCondition::Enter() {
    EnterCriticalSection(&native_->lock);
    return native_->notifications;
}

void PCondition::WaitAndLeave(uint64_t ticket, uint32_t timeoutMs) {
    const ULONGLONG start = GetTickCount64();
    while (native_->notifications == ticket) {
        const ULONGLONG elapsed = GetTickCount64() - start;
        if (elapsed >= timeoutMs)
            break;
        SleepConditionVariableCS(&native_->changed, &native_->lock, static_cast<DWORD>(timeoutMs - elapsed));
    }
    LeaveCriticalSection(&native_->lock);
}

}  // namespace qlq::platform
