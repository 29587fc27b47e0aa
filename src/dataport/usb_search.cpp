#include "dataport/usb_search.h"

#include "dataport/identifier.h"
#include "dataport/platform/hid_link.h"
#include "dataport/platform/usb_bulk_link.h"
#include "dataport/winusb_port.h"

namespace qlq {

const char kFamilyInterfaceGuid[] = "{8e41c0d7-52a9-4f16-9b3e-6d27f0a4c915}";

const std::vector<std::string>& GenericWinUsbIdentifiers() {
    static const std::vector<std::string> ids = {
        "winusb://VID_3A5C&PID_0002&DevIntGuid_{8e41c0d7-52a9-4f16-9b3e-6d27f0a4c915}",
        "winusb://VID_3A5C&PID_0004&DevIntGuid_{8e41c0d7-52a9-4f16-9b3e-6d27f0a4c915}",
        "winusb://VID_3A5C&PID_F001&DevIntGuid_{8e41c0d7-52a9-4f16-9b3e-6d27f0a4c915}",
        "winusb://VID_3A5C&PID_F004&DevIntGuid_{8e41c0d7-52a9-4f16-9b3e-6d27f0a4c915}",
    };
    return ids;
}

const std::vector<std::string>& HidSearchIdentifiers() {
    static const std::vector<std::string> ids = {
        "hbxusbhid://VID_3A5C&PID_0001", "hbxusbhid://VID_3A5C&PID_0002", "hbxusbhid://VID_3A5C&PID_0004",
        "hbxusbhid://VID_3A5C&PID_F000", "hbxusbhid://VID_3A5C&PID_F001", "hbxusbhid://VID_3A5C&PID_F004",
    };
    return ids;
}

std::vector<UsbDeviceListing> ListPresentUsbDevices(std::vector<std::string>* problems) {
    std::vector<UsbDeviceListing> found;
    for (const std::string& problem : {UsbBulkLibraryProblem(), HidLibraryProblem()}) {
        if (!problem.empty())
            problems->push_back(problem);
    }
    std::vector<std::string> winUsb;
    DetectValidDataPortsWin32(-1, -1, kFamilyInterfaceGuid, true, &winUsb);
    for (const std::string& identifier : winUsb) {
        PDataPortIdentifier id;
        if (!ParseDataPortIdentifier(identifier, 0, &id))
            continue;
        found.push_back({identifier, static_cast<uint32_t>(id.vendorId), static_cast<uint32_t>(id.productId),
                         id.instanceText, "usb://" + id.instanceText});
    }
    for (const std::string& identifier : HidSearchIdentifiers()) {
        PDataPortIdentifier id;
        ParseDataPortIdentifier(identifier, 0, &id);
        std::vector<std::string> paths;
        DetectHidDevices(static_cast<uint32_t>(id.vendorId), static_cast<uint32_t>(id.productId), &paths);
        // Only the first device of each ID is in the search; the others open with DevInst_n.
        for (size_t n = 0; n < paths.size(); ++n) {
            const std::string withInstance =
                n == 0 ? identifier : identifier + "&DevInst_" + std::to_string(n);
            found.push_back({withInstance, static_cast<uint32_t>(id.vendorId),
                             static_cast<uint32_t>(id.productId), paths[n], std::string()});
        }
    }
    return found;
}

std::string MissingUsbLibraries() {
    std::string names;
    for (const std::string& problem : {UsbBulkLibraryProblem(), HidLibraryProblem()}) {
        if (!problem.empty())
            names += (names.empty() ? "" : ", ") + problem.substr(0, problem.find(" ("));
    }
    return names;
}

}  // namespace qlq
