#include "api/library/module_entry.h"

#include "api/front_end_instance.h"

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
    } catch (...) {
    }
}

}  // namespace qlq
