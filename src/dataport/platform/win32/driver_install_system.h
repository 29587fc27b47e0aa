#pragma once
// The Windows side of the WinUSB driver installation: version, HKEY_CURRENT_USER flag, private
// temporary directory, and the helper started through the elevation prompt (ShellExecuteExW "runas").
#include <memory>

#include "dataport/winusb_preinstall.h"

namespace qlq {

std::unique_ptr<DriverInstallSystem> MakeWin32DriverInstallSystem();

// The INF and the two helper programs this library carries (generated at build time).
const DriverFiles& BuiltInDriverFiles();

}  // namespace qlq
