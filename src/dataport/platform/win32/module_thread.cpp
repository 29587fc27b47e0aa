#include "dataport/platform/win32/module_thread.h"

#include <cstdint>

namespace qlq {

HMODULE ThisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

void ReleaseThreadRuntimeData() noexcept {
    // The statically linked threads runtime gives every thread it did not start (the application's,
    // CreateThread's) a record with a duplicated thread handle and an event the first time the
    // thread waits or uses thread-local storage, and frees it in the module's thread-detach TLS
    // callback. A thread that outlives the module never gets that call, so the callbacks are run
    // here, as the loader would run them at the thread's end.
    const HMODULE module = ThisModule();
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

}  // namespace qlq
