#include "dataport/platform/usb_system_lock.h"

namespace qlq {

PSpinLock& UsbSystemCallLock() {
    // Constant-initialised and without a destructor: a close at the process's end may still take it.
    static PSpinLock lock;
    return lock;
}

}  // namespace qlq
