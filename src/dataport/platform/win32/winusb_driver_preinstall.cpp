#include "dataport/platform/winusb_driver_preinstall.h"

#include "dataport/platform/win32/driver_install_system.h"

namespace qlq {

void PreinstallWinUsbDriver() {
    // The search goes on whatever the outcome; every failure is in the log.
    PreinstallWinUsbSupport(FamilyHardwareIds(), kDriverInstallKey, kDriverInstallValueName,
                            *MakeWin32DriverInstallSystem(), BuiltInDriverFiles());
}

}  // namespace qlq
