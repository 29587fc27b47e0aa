#include "api/library/module_entry.h"

#include "api/front_end_instance.h"
#include "api/trace_log.h"

namespace qlq {

void TraceModuleEvent(const char* line) noexcept {
    try {
        TheFrontEnd().trace().Write("%s", line);
    } catch (...) {
    }
}

void CloseDevicesAtUnload() noexcept {
    try {
        // Nothing to close when the library was never used; do not create the front end now.
        if (FrontEndExists())
            TheFrontEnd().CloseAllDevices();
        // The trace file gets its last block and trailer now.
        TheTraceLog().Close();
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
