#include "dataport/platform/system_library.h"

#include <dlfcn.h>

namespace qlq {

bool PSystemLibrary::Open(const char* name) {
    Close();
    handle_ = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* error = dlerror();
        lastError_ = error != nullptr ? error : name;
        return false;
    }
    lastError_.clear();
    return true;
}

void PSystemLibrary::Close() {
    if (handle_ != nullptr)
        dlclose(handle_);
    handle_ = nullptr;
}

void* PSystemLibrary::Find(const char* symbol) const {
    return handle_ != nullptr ? dlsym(handle_, symbol) : nullptr;
}

}  // namespace qlq
