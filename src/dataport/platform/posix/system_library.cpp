#include "dataport/platform/system_library.h"

#include <dlfcn.h>

namespace qlq {

bool PSystemLibrary::Open(const char* name) {
    Close();
    m_Handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (m_Handle == nullptr) {
        const char* error = dlerror();
        m_LastError = error != nullptr ? error : name;
        return false;
    }
    m_LastError.clear();
    return true;
}

void PSystemLibrary::Close() {
    if (m_Handle != nullptr)
        dlclose(m_Handle);
    m_Handle = nullptr;
}

void* PSystemLibrary::Find(const char* symbol) const {
    return m_Handle != nullptr ? dlsym(m_Handle, symbol) : nullptr;
}

}  // namespace qlq
