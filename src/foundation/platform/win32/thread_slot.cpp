#include "foundation/platform/thread_slot.h"

#include <windows.h>

namespace qlq::platform {

ThreadSlot::ThreadSlot() : key_(TlsAlloc()) {}

ThreadSlot::~ThreadSlot() {
    if (key_ != TLS_OUT_OF_INDEXES)
        TlsFree(static_cast<DWORD>(key_));
}

uintptr_t ThreadSlot::Get() const {
    if (key_ == TLS_OUT_OF_INDEXES)
        return 0;
    return reinterpret_cast<uintptr_t>(TlsGetValue(static_cast<DWORD>(key_)));
}

void ThreadSlot::Set(uintptr_t value) {
    if (key_ != TLS_OUT_OF_INDEXES)
        TlsSetValue(static_cast<DWORD>(key_), reinterpret_cast<void*>(value));
}

}  // namespace qlq::platform
