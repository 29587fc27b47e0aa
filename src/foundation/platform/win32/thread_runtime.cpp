#include "foundation/platform/thread_runtime.h"

#include <windows.h>

#include <cstdint>

namespace qlq::platform {

namespace {

HMODULE ThisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

}  // namespace

void ReleaseThreadRuntimeData() noexcept {
    // The module's TLS callbacks with DLL_THREAD_DETACH, as the loader would run them at the
    // thread's end; each frees only what it holds for the calling thread, and nothing when it holds
    // nothing.
    const HMODULE module = ThisModule();
    if (module == nullptr)
        return;
    const auto* base = reinterpret_cast<const uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS];
    if (entry.VirtualAddress == 0)
        return;
    const auto* tls = reinterpret_cast<const IMAGE_TLS_DIRECTORY*>(base + entry.VirtualAddress);
    auto* callback = reinterpret_cast<PIMAGE_TLS_CALLBACK*>(tls->AddressOfCallBacks);
    for (; callback != nullptr && *callback != nullptr; ++callback)
        (*callback)(module, DLL_THREAD_DETACH, nullptr);
}

}  // namespace qlq::platform
