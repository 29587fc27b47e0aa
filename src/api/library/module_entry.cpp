#include "api/library/module_entry.h"

#include <chrono>

#include "api/front_end_instance.h"
#include "api/trace_log.h"

namespace qlq {
namespace {

// How long the unload waits for calls still inside a device: long enough for an ordinary call to
// end, short enough that an ending application is not held up by a read with a long time-out.
constexpr int kUnloadWaitMs = 2000;

}  // namespace

void TraceModuleEvent(const char* line) noexcept {
    try {
        TheFrontEnd().GetTrace().Write("%s", line);
    } catch (...) {
    }
}

void CloseDevicesAtUnload() noexcept {
    try {
        // A forked child's copies of its parent's devices, trace file and threads are the parent's:
        // closing them here would close them for the parent.
        if (FrontEndExists() && TheFrontEnd().GetRegistry().OpenedByAnotherProcess())
            return;
        // Nothing to close when the library was never used; do not create the front end now.
        bool allClosed = true;
        if (FrontEndExists()) {
            allClosed = TheFrontEnd().CloseAllDevices(std::chrono::steady_clock::now() +
                                                      std::chrono::milliseconds(kUnloadWaitMs));
        }
        // The trace file gets its last block and trailer now.
        TheTraceLog().Close();
        // An application that ends while its other threads are still inside calls (Linux runs the
        // hook with them still going) keeps what those calls use; the process's end takes it.
        if (!allClosed || ExportedCall::Running() != 0)
            return;
        ReleaseFrontEndAtUnload();
        ReleaseTraceLogAtUnload();
    } catch (...) {
    }
}

void EndTraceAtProcessTermination(const char* line) noexcept {
    try {
        TraceLog& log = TheTraceLog();
        log.TryWriteLine(line);
        log.TryClose();
    } catch (...) {
    }
}

}  // namespace qlq
