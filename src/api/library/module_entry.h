#pragma once
// What the module's entry points do; the platform files call these from DllMain or the library's
// load and unload hooks.

namespace qlq {

// A notification line ("DllMain(DLL_PROCESS_ATTACH)" ...), written only while tracing is on.
void TraceModuleEvent(const char* line) noexcept;

// Closes every device that is still open, highest slot first.
void CloseDevicesAtUnload() noexcept;

// The unload at the termination of the process (Windows: process detach with lpReserved set). The
// other threads are gone by then, and a lock that one of them held inside a call stays held for
// ever, so nothing here waits for a lock: the devices are left to the operating system, which ends
// their connections with the process, and the trace file gets the notification line and its
// trailer unless a lock on it is held.
void EndTraceAtProcessTermination(const char* line) noexcept;

}  // namespace qlq
