#pragma once
// hidapi keeps process-wide state that every enumeration and open resets, and SetupAPI's device
// information sets are not documented as safe across threads: every call of the USB ports into
// them takes this one lock, so that concurrent opens and scans in one process take turns.
#include <mutex>

namespace qlq {

std::mutex& UsbSystemCallLock();

using UsbSystemCallGuard = std::lock_guard<std::mutex>;

}  // namespace qlq
