#pragma once
// Threads that outlive the call that starts them (the USB close threads) must not run on in a
// library that the application has unloaded meanwhile.
#include <cstdint>
#include <functional>

namespace qlq {

// Runs `work` on a new thread and returns at once. The library stays loaded until it has finished:
// on Windows the thread holds a reference to the module, on POSIX the unload waits for it
// (WaitForDetachedThreads). False when the system would not start a thread (a process or memory
// limit); `work` has not run then, and the caller does it or gives up.
bool StartDetachedThread(std::function<void()> work);

// Waits up to timeoutMs until every thread StartDetachedThread started in this process has done its
// work (a forked child does not wait for its parent's). The POSIX unload hook calls it; on Windows
// the module reference does that job (and DllMain must not wait).
void WaitForDetachedThreads(uint32_t timeoutMs);

}  // namespace qlq
