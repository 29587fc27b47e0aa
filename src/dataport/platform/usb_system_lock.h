#pragma once
// hidapi keeps process-wide state that every enumeration and open resets, and SetupAPI's device
// information sets are not documented as safe across threads: every call of the USB ports into
// them takes this one lock, so that concurrent opens and scans in one process take turns. It holds
// no system object, so a load and free of the library leaves nothing of it behind.
#include <mutex>

#include "foundation/spin_lock.h"

namespace qlq {

PSpinLock& UsbSystemCallLock();

using UsbSystemCallGuard = std::lock_guard<PSpinLock>;

}  // namespace qlq
