#pragma once
// An object that lives from its first use until the library is unloaded. It is not a static object:
// on Linux the run time destroys statics before the library's unload hook runs, and that hook still
// needs the front end and the trace log to close what is open. The holder itself is trivially
// destructible, so nothing is torn down behind the hook's back; a call that still arrives after the
// unload hook (an application's own exit handler, say) gets a fresh object instead of a freed one.
#include <atomic>
#include <mutex>

#include "foundation/spin_lock.h"

namespace qlq {

template <typename T>
class ModuleObject {
  public:
    T& Get() {
        if (T* object = object_.load(std::memory_order_acquire))
            return *object;
        std::lock_guard<PSpinLock> lock(creating_);
        T* object = object_.load(std::memory_order_relaxed);
        if (!object) {
            object = new T;
            object_.store(object, std::memory_order_release);
        }
        return *object;
    }

    // Frees the object; only the unload hook calls this, when no call into the library can be running.
    void Release() { delete object_.exchange(nullptr); }

    bool Exists() const { return object_.load(std::memory_order_acquire) != nullptr; }

  private:
    PSpinLock creating_;
    std::atomic<T*> object_{nullptr};
};

}  // namespace qlq
