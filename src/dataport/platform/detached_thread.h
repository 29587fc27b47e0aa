#pragma once
// The library's own threads (the USB read worker, the USB close threads, the trace writer) must not
// run on in a library that the application has unloaded meanwhile, and the unload itself must not
// start threads or wait for them (on Windows it runs under the loader lock, where a new thread cannot
// start and an ending one cannot finish).
#include <cstdint>
#include <functional>
#include <memory>

namespace qlq {

// Runs `work` on a new thread and returns at once. The library stays loaded until it has finished:
// on Windows the thread holds a reference to the module, on POSIX the unload waits for it
// (WaitForDetachedThreads). False, with `work` not run, when no thread was started: the system
// refused one (a process or memory limit), or the library is being unloaded. The caller then does
// the work itself or gives up.
bool StartDetachedThread(std::function<void()> work);

// Waits up to timeoutMs until every thread StartDetachedThread started in this process has done its
// work (a forked child does not wait for its parent's). The POSIX unload hook calls it; on Windows
// the module reference does that job (and DllMain must not wait).
void WaitForDetachedThreads(uint32_t timeoutMs);

// A joinable thread of the library that keeps it loaded while it runs, as StartDetachedThread's do.
class PModuleThread {
  public:
    PModuleThread();
    // Lets a thread that was not joined run on by itself.
    ~PModuleThread();
    PModuleThread(const PModuleThread&) = delete;
    PModuleThread& operator=(const PModuleThread&) = delete;

    // False, with `work` not run, when the thread could not be started.
    bool Start(std::function<void()> work);
    // Waits for the thread to end; returns at once without one, and on Windows during the unload
    // (where the thread cannot end), leaving it to finish by itself.
    void Join();

  private:
    struct Native;
    std::unique_ptr<Native> native_;
};

}  // namespace qlq
