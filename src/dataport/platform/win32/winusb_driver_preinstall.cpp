#include "dataport/platform/winusb_driver_preinstall.h"

namespace qlq {

// Replaced by the driver pre-installation.
void PreinstallWinUsbDriver() {}

}  // namespace qlq
