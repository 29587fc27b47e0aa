// The DLL's entry point: trace lines for every notification and, at process detach, the close of
// every device still open.
#include <windows.h>

#include "api/library/module_entry.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            qlq::TraceModuleEvent("DllMain(DLL_PROCESS_ATTACH)");
            break;
        case DLL_PROCESS_DETACH:
            qlq::TraceModuleEvent("DllMain(DLL_PROCESS_DETACH)");
            qlq::CloseDevicesAtUnload();
            break;
        case DLL_THREAD_ATTACH:
            qlq::TraceModuleEvent("DllMain(DLL_THREAD_ATTACH)");
            break;
        case DLL_THREAD_DETACH:
            qlq::TraceModuleEvent("DllMain(DLL_THREAD_DETACH)");
            break;
        default:
            break;
    }
    return TRUE;
}
