#include "dataport/platform/detached_thread.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "dataport/platform/win32/module_thread.h"
#include "foundation/platform/condition.h"
#include "foundation/platform/thread_runtime.h"
#include "foundation/recursive_lock.h"

namespace qlq {

namespace {

std::atomic<bool> g_unloading{false};

// How many detached threads have not finished their work yet.
struct Running {
    PRecursiveLock lock;
    platform::PCondition changed;
    unsigned count = 0;
};

// An ordinary static: every thread that uses it holds the module, so it goes only after them.
Running& TheRunning() {
    static Running running;
    return running;
}

void Finished() {
    Running& r = TheRunning();
    std::lock_guard<PRecursiveLock> guard(r.lock);
    --r.count;
    r.changed.notify_all();
}

struct ThreadStart {
    std::function<void()> work;
    HMODULE module;
};

DWORD WINAPI RunWithModuleReference(void* parameter) {
    HMODULE module;
    {
        std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(parameter));
        module = start->module;
        start->work();
    }
    // The reference dropped below may be the module's last: nothing of this thread may be left in
    // it, and the thread must not return into it.
    platform::ReleaseThreadRuntimeData();
    FreeLibraryAndExitThread(module, 0);
    return 0;
}

// A thread running `work` with its own reference to this module; null when none was started.
HANDLE StartWithModuleReference(std::function<void()> work) {
    if (g_unloading.load())
        return nullptr;
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&RunWithModuleReference), &module))
        return nullptr;
    auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(work), module});
    HANDLE thread = CreateThread(nullptr, 0, RunWithModuleReference, start.get(), 0, nullptr);
    if (thread == nullptr) {
        FreeLibrary(module);
        return nullptr;
    }
    start.release();
    return thread;
}

}  // namespace

bool StartDetachedThread(std::function<void()> work) {
    {
        std::lock_guard<PRecursiveLock> guard(TheRunning().lock);
        ++TheRunning().count;
    }
    HANDLE thread = StartWithModuleReference([work = std::move(work)] {
        work();
        Finished();
    });
    if (thread == nullptr) {
        Finished();
        return false;
    }
    CloseHandle(thread);
    return true;
}

void WaitForDetachedThreads(uint32_t timeoutMs) {
    Running& r = TheRunning();
    std::unique_lock<PRecursiveLock> lock(r.lock);
    r.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return r.count == 0; });
}

struct PModuleThread::Native {
    HANDLE thread = nullptr;
};

PModuleThread::PModuleThread() : native_(std::make_unique<Native>()) {}

PModuleThread::~PModuleThread() {
    if (native_->thread != nullptr)
        CloseHandle(native_->thread);
}

bool PModuleThread::Start(std::function<void()> work) {
    if (native_->thread != nullptr)
        return false;
    native_->thread = StartWithModuleReference(std::move(work));
    return native_->thread != nullptr;
}

void PModuleThread::Join() {
    if (native_->thread == nullptr)
        return;
    if (!g_unloading.load())
        WaitForSingleObject(native_->thread, INFINITE);
    CloseHandle(native_->thread);
    native_->thread = nullptr;
}

void MarkModuleUnloading() {
    g_unloading.store(true);
}

}  // namespace qlq
