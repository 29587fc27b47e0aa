// The DLL's entry point: trace lines for every notification and, at process detach by FreeLibrary,
// the close of every device still open.
#include <windows.h>

#include "api/library/module_entry.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            qlq::TraceModuleEvent("DllMain(DLL_PROCESS_ATTACH)");
            break;
        case DLL_PROCESS_DETACH:
            // A set lpReserved means the process is ending: its other threads were ended wherever
            // they were, and the close loop would wait for ever on a lock one of them held.
            if (reserved != nullptr) {
                qlq::EndTraceAtProcessTermination("DllMain(DLL_PROCESS_DETACH)");
                break;
            }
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
