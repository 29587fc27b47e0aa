#pragma once
// An object that lives from its first use until the library is unloaded. It is not a static object:
// on Linux the run time destroys statics before the library's unload hook runs, and that hook still
// needs the front end and the trace log to close what is open. The holder itself is trivially
// destructible, so nothing is torn down behind the hook's back.
#include <mutex>

namespace qlq {

template <typename T>
class ModuleObject {
public:
    T& Get() {
        std::call_once(created_, [this] { object_ = new T; });
        return *object_;
    }

    // Frees the object; only the unload hook calls this, when no call into the library can be running.
    void Release() {
        delete object_;
        object_ = nullptr;
    }

    bool Exists() const { return object_ != nullptr; }

private:
    std::once_flag created_;
    T* object_ = nullptr;
};

}  // namespace qlq
