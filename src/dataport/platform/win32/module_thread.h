#pragma once
// Threads and per-thread data of this module on Windows, where the application may free the module
// at any time. Only the win32 platform files include this.
#include <windows.h>

namespace qlq {

// This module's handle (no reference taken).
HMODULE ThisModule();

// Releases what this module's runtimes (the threads runtime, thread-local storage) keep for the
// calling thread, as they do when it ends while the module is loaded. For a thread that will not
// see its own exit from this module: the thread that unloads it, and a thread whose last act frees
// the module. Nothing of the module may run on this thread afterwards except its return.
void ReleaseThreadRuntimeData() noexcept;

// The unload has begun (DllMain, under the loader lock): from now on the library starts no thread
// and waits for none (detached_thread.h).
void MarkModuleUnloading();

}  // namespace qlq
