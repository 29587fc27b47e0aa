#pragma once
// Binds the WinUSB driver to the device family where Windows does not do it by itself; the default
// search calls it before it enumerates WinUSB devices. Returns when done; never fails the search.
namespace qlq {
void PreinstallWinUsbDriver();
}  // namespace qlq
