#include "foundation/platform/shared_memory.h"

#include <windows.h>

#include "foundation/wide_string.h"

namespace qlq {

// Empty values mean closed; Close relies on this to release only what was obtained.
struct PSharedMemoryInterface::Impl {
    HANDLE section = nullptr;
    void* view = nullptr;
    uint32_t size = 0;
};

PSharedMemoryInterface::PSharedMemoryInterface() : impl_(std::make_unique<Impl>()) {}

PSharedMemoryInterface::~PSharedMemoryInterface() {
    Close();
}

bool PSharedMemoryInterface::Open(const std::string& name, uint32_t size, uint32_t flags) {
    Close();
    if (size == 0)
        return false;
    const bool writable = (flags & kReadWrite) != 0;
    const DWORD access = writable ? FILE_MAP_WRITE | FILE_MAP_READ : FILE_MAP_READ;
    const std::wstring wideName = Utf8ToWString(name);
    Impl& s = *impl_;
    if (flags & (kOpenExisting | kOpenOrCreate))
        s.section = OpenFileMappingW(access, FALSE, wideName.c_str());
    if (!s.section && (flags & (kCreate | kOpenOrCreate))) {
        // Backed by the paging file; an existing section of that name is returned as it is.
        s.section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr,
                                       writable ? PAGE_READWRITE : PAGE_READONLY, 0, size, wideName.c_str());
    }
    if (!s.section)
        return false;
    s.view = MapViewOfFile(s.section, access, 0, 0, size);
    if (!s.view) {
        Close();
        return false;
    }
    s.size = size;
    return true;
}

void PSharedMemoryInterface::Close() {
    Impl& s = *impl_;
    if (s.view)
        UnmapViewOfFile(s.view);
    if (s.section)
        CloseHandle(s.section);
    // Resetting the fields makes a second Close harmless and lets View and Size report null and 0.
    s = Impl();
}

uint8_t* PSharedMemoryInterface::View() const {
    return static_cast<uint8_t*>(impl_->view);
}

uint32_t PSharedMemoryInterface::Size() const {
    return impl_->size;
}

}  // namespace qlq
