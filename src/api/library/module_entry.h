#pragma once
// What the module's entry points do; the platform files call these from DllMain or the library's
// load and unload hooks.

namespace qlq {

// A notification line ("DllMain(DLL_PROCESS_ATTACH)" ...), written only while tracing is on.
void TraceModuleEvent(const char* line) noexcept;

// Closes every device that is still open, highest slot first.
void CloseDevicesAtUnload() noexcept;

}  // namespace qlq
