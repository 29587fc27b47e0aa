#pragma once
// A pointer-sized value per thread, 0 until the thread stores one: the library's per-thread state
// without thread_local. The Windows build's compiler serves thread_local from the threads runtime's
// key table, whose lock (two semaphores) that runtime creates at first use and never frees, so every
// load and free of the DLL left it behind; a slot is the system's own thread-local storage instead,
// given back when the module goes.
#include <cstdint>

namespace qlq::platform {

class ThreadSlot {
  public:
    ThreadSlot();
    ~ThreadSlot();
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;

    uintptr_t Get() const;
    void Set(uintptr_t value);

  private:
    uintptr_t key_;  // the system's index, or the slot's number; all ones when none could be had
};

}  // namespace qlq::platform
