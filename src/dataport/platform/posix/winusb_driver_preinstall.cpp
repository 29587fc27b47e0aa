#include "dataport/platform/winusb_driver_preinstall.h"

namespace qlq {

// Linux binds no driver: libusb reaches the device through usbfs.
void PreinstallWinUsbDriver() {}

}  // namespace qlq
