#include "dataport/platform/detached_thread.h"

#include <windows.h>

#include <memory>

namespace qlq {

namespace {

struct DetachedWork {
    std::function<void()> work;
    HMODULE module;
};

DWORD WINAPI RunDetached(void* parameter) {
    HMODULE module;
    {
        std::unique_ptr<DetachedWork> detached(static_cast<DetachedWork*>(parameter));
        module = detached->module;
        detached->work();
    }
    // Drops the thread's reference to the library and ends the thread without returning into it.
    FreeLibraryAndExitThread(module, 0);
    return 0;
}

}  // namespace

void StartDetachedThread(std::function<void()> work) {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&RunDetached),
                       &module);
    auto detached = std::make_unique<DetachedWork>(DetachedWork{std::move(work), module});
    HANDLE thread = CreateThread(nullptr, 0, RunDetached, detached.get(), 0, nullptr);
    if (thread == nullptr) {
        // No thread: do the work here rather than lose it.
        detached->work();
        FreeLibrary(module);
        return;
    }
    detached.release();
    CloseHandle(thread);
}

void WaitForDetachedThreads(uint32_t) {}

}  // namespace qlq
