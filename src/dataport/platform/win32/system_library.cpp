#include "dataport/platform/system_library.h"

#include <windows.h>

#include "foundation/format.h"
#include "foundation/wide_string.h"

namespace qlq {

bool PSystemLibrary::Open(const char* name) {
    Close();
    m_Handle = reinterpret_cast<void*>(LoadLibraryW(Utf8ToWString(name).c_str()));
    if (m_Handle == nullptr) {
        m_LastErrorCode = GetLastError();
        m_LastError = Format("%s: error %lu", name, m_LastErrorCode);
        return false;
    }
    m_LastError.clear();
    m_LastErrorCode = 0;
    return true;
}

void PSystemLibrary::Close() {
    if (m_Handle != nullptr)
        FreeLibrary(reinterpret_cast<HMODULE>(m_Handle));
    m_Handle = nullptr;
}

void* PSystemLibrary::Find(const char* symbol) const {
    if (m_Handle == nullptr)
        return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(m_Handle), symbol));
}

}  // namespace qlq
