// j2534 scan: the USB devices that PassThruOpen's default search would try, without opening any.
#include <cstdio>

#include "command_line.h"
#include "commands/commands.h"
#include "dataport/usb_search.h"
#include "platform/process.h"

namespace qlq::app {

int RunScan(const Context&, const std::vector<std::string>& words) {
    if (!Arguments(words, {}).positional().empty())
        throw UsageError("scan takes no arguments");
    std::vector<std::string> problems;
    const std::vector<UsbDeviceListing> devices = ListPresentUsbDevices(&problems);
    for (const std::string& problem : problems) std::printf("Note: %s\n", problem.c_str());
    if (devices.empty()) {
        std::printf(
            "No Q4 device found on USB: %s and no USB HID device with vendor ID 3A5C and product ID "
            "0001, 0002, 0004, F000, F001 or F004 is present.\n",
            UsbBulkSearchText().c_str());
        return 1;
    }
    std::printf("USB devices the default device search tries, in its order:\n");
    int n = 1;
    for (const UsbDeviceListing& d : devices) {
        const bool hid = d.j2534Port.empty();
        std::printf("%2d. %-8s VID %04X PID %04X  instance %s\n", n++, hid ? "USB HID" : UsbBulkKind(),
                    static_cast<unsigned>(d.vendorId), static_cast<unsigned>(d.productId),
                    d.instance.c_str());
        std::printf("    identifier: %s\n", d.identifier.c_str());
        if (hid)
            std::printf("    J2534 port: none; pass no PORT and the default search opens it\n");
        else
            std::printf("    J2534 port: %s\n", d.j2534Port.c_str());
    }
    return 0;
}

}  // namespace qlq::app
