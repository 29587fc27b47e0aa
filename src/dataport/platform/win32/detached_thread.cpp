#include "dataport/platform/detached_thread.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>

namespace qlq {

namespace {

// How many detached threads have not finished their work yet.
struct Running {
    std::mutex lock;
    std::condition_variable changed;
    unsigned count = 0;
};

Running& TheRunning() {
    // Never destroyed: the threads may outlive the module's static objects.
    alignas(Running) static unsigned char storage[sizeof(Running)];
    static Running* running = new (storage) Running;
    return *running;
}

void Finished() {
    Running& r = TheRunning();
    std::lock_guard<std::mutex> guard(r.lock);
    --r.count;
    r.changed.notify_all();
}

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
    Finished();
    // Drops the thread's reference to the library and ends the thread without returning into it.
    FreeLibraryAndExitThread(module, 0);
    return 0;
}

}  // namespace

bool StartDetachedThread(std::function<void()> work) {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&RunDetached),
                       &module);
    auto detached = std::make_unique<DetachedWork>(DetachedWork{std::move(work), module});
    {
        std::lock_guard<std::mutex> guard(TheRunning().lock);
        ++TheRunning().count;
    }
    HANDLE thread = CreateThread(nullptr, 0, RunDetached, detached.get(), 0, nullptr);
    if (thread == nullptr) {
        Finished();
        FreeLibrary(module);
        return false;
    }
    detached.release();
    CloseHandle(thread);
    return true;
}

void WaitForDetachedThreads(uint32_t timeoutMs) {
    Running& r = TheRunning();
    std::unique_lock<std::mutex> lock(r.lock);
    r.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return r.count == 0; });
}

}  // namespace qlq
