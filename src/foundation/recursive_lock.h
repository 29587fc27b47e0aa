#pragma once
// The lock of every shared object: re-entrant for its owning thread, always taken with
// std::lock_guard or std::unique_lock so that each exit path releases it. On Windows it is a
// critical section: the threads runtime's mutexes, which the standard's mutexes are there, allocate on first
// use and are never given back (their destructor does nothing), so every lock of every device, and every load
// and free of the DLL, left memory and events behind.
#include <memory>

namespace qlq {

class PRecursiveLock {
  public:
    PRecursiveLock();
    ~PRecursiveLock();
    PRecursiveLock(const PRecursiveLock&) = delete;
    PRecursiveLock& operator=(const PRecursiveLock&) = delete;

    // The standard's lockable names, so the standard's guards take it.
    void lock();
    void unlock();
    bool try_lock();

  private:
    struct Native;
    std::unique_ptr<Native> native_;
};

}  // namespace qlq
