// Unloading the shared library (dlclose or process exit) closes every device still open, and waits
// for the USB close threads, whose code would otherwise be unmapped under them.
#include "api/front_end_instance.h"
#include "api/library/module_entry.h"
#include "dataport/platform/detached_thread.h"
#include "dataport/platform/posix/libusb_api.h"

namespace {

constexpr uint32_t kCloseThreadWaitMs = 5000;

__attribute__((destructor)) void UnloadQlq432() {
    qlq::CloseDevicesAtUnload();
    qlq::WaitForDetachedThreads(kCloseThreadWaitMs);
    // Only with no call left inside the library: one may be walking the USB devices.
    if (qlq::ExportedCall::Running() == 0)
        qlq::EndLibUsbSessionAtUnload();
}

}  // namespace
