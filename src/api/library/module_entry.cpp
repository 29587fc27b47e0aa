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
        TheFrontEnd().CloseAllDevices();
        // The trace log outlives the unload; its file gets its last block and trailer now.
        TheTraceLog().Close();
    } catch (...) {
    }
}

}  // namespace qlq
