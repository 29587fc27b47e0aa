// The DLL's entry point: trace lines for every notification and, at process detach by FreeLibrary,
// the close of every device still open.
#include <windows.h>

#include "api/library/module_entry.h"
#include "dataport/platform/win32/module_thread.h"
#include "foundation/platform/thread_runtime.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            qlq::TraceModuleEvent("DllMain(DLL_PROCESS_ATTACH)");
            // The loading thread's record in the threads runtime is made while the module starts;
            // its later calls do not need one, and the unload may come on another thread.
            qlq::platform::ReleaseThreadRuntimeData();
            break;
        case DLL_PROCESS_DETACH:
            // A set lpReserved means the process is ending: its other threads were ended wherever
            // they were, and the close loop would wait for ever on a lock one of them held.
            if (reserved != nullptr) {
                qlq::EndTraceAtProcessTermination("DllMain(DLL_PROCESS_DETACH)");
                break;
            }
            // Under the loader lock no thread can start or end: the closes below do their work here.
            qlq::MarkModuleUnloading();
            qlq::TraceModuleEvent("DllMain(DLL_PROCESS_DETACH)");
            qlq::CloseDevicesAtUnload();
            // The unloading thread goes on without this module; what the runtimes keep for it would
            // be left behind with every load and free.
            qlq::platform::ReleaseThreadRuntimeData();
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
