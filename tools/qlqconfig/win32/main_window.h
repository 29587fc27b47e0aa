#pragma once
// The main window: a tab per page (Device, Trace, Bus), a status line, and the keyboard handling
// of a dialog (Tab, mnemonics, Ctrl+Tab for the next page).
#include <windows.h>

namespace qlq::config {

// Selects page wParam (0 = Device, 1 = Trace, 2 = Bus), for programs that drive the window.
constexpr UINT kSelectPage = WM_APP + 2;

// Creates and shows the window; null when it cannot be created.
HWND CreateMainWindow(int showCommand);

// Whether the message was one of the window's keyboard navigation keys (handled then).
bool HandleWindowKeys(HWND window, MSG& msg);

}  // namespace qlq::config
