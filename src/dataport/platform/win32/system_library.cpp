/*
 * Holds one dynamically loaded module at a time: opening releases the previous one first, lookups
 * return null while none is loaded, and a failed open leaves its error code and text behind.
 */
#include "dataport/platform/system_library.h"

#include <windows.h>

#include "foundation/format.h"
#include "foundation/wide_string.h"

namespace qlq {

bool PSystemLibrary::Open(const char* name) {
    Close();
    handle_ = reinterpret_cast<void*>(LoadLibraryW(Utf8ToWString(name).c_str()));
    if (handle_ == nullptr) {
        lastErrorCode_ = GetLastError();
        lastError_ = Format("%s: error %lu", name, lastErrorCode_);
        return false;
    }
    lastError_.clear();
    lastErrorCode_ = 0;
    return true;
}

void PSystemLibrary::Close() {
    if (handle_ != nullptr)
        FreeLibrary(reinterpret_cast<HMODULE>(handle_));
    // Cleared so that a second Close does not free the module again.
    handle_ = nullptr;
}

void* PSystemLibrary::Find(const char* symbol) const {
    if (handle_ == nullptr)
        return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), symbol));
}

}  // namespace qlq
