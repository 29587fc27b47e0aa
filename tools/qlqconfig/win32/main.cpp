// qlqconfig: the configuration application of the Quillon Q4 (ConfigApplication of its J2534 entry).
#include <windows.h>
// after windows.h, which it needs
#include <commctrl.h>

#include "main_window.h"

namespace {

using SetDpiAwarenessContextFn = BOOL(WINAPI*)(HANDLE);

// Crisp text at every scale: per-monitor where Windows offers it (10 and later), else system-wide.
void BecomeDpiAware() {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    const auto setContext = reinterpret_cast<SetDpiAwarenessContextFn>(
        reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
    if (setContext && setContext(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4))))
        return;
    SetProcessDPIAware();
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int showCommand) {
    BecomeDpiAware();
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_TAB_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    HWND window = qlq::config::CreateMainWindow(showCommand);
    if (!window)
        return 1;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (qlq::config::HandleWindowKeys(window, msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}
