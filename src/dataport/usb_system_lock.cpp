#include "dataport/platform/usb_system_lock.h"

#include <new>

namespace qlq {

std::mutex& UsbSystemCallLock() {
    // Never destroyed: a close at the process's end may still take it.
    alignas(std::mutex) static unsigned char storage[sizeof(std::mutex)];
    static std::mutex* const lock = new (storage) std::mutex;
    return *lock;
}

}  // namespace qlq
