#include "dataport/platform/winusb_driver_preinstall.h"

namespace qlq {

// Linux binds no driver: libusb claims the interface itself, and the udev rules grant access.
void PreinstallWinUsbDriver() {}

}  // namespace qlq
