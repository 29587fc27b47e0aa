// A test-only hid.dll for the HID devices of the fake setupapi.dll: attributes and capabilities
// from QLQ_FAKE_USB_DEVICES; the reports themselves travel through kernel32 on the device's pipe.
#include <windows.h>
// The HID declarations need windows.h first; they lack C linkage of their own.
extern "C" {
#include <hidsdi.h>
}

#include <map>
#include <mutex>
#include <vector>

#include "fake_device_pipes.h"

using qlq::fake::FakeUsbDevice;

struct _HIDP_PREPARSED_DATA {
    FakeUsbDevice device;
};

namespace {

std::mutex lock;
std::map<HANDLE, FakeUsbDevice> opened;  // by device handle, learnt from the pipe's first byte

bool DeviceOf(HANDLE file, FakeUsbDevice* device) {
    std::lock_guard<std::mutex> guard(lock);
    const auto it = opened.find(file);
    if (it != opened.end()) {
        *device = it->second;
        return true;
    }
    size_t index = 0;
    const std::vector<FakeUsbDevice> devices = qlq::fake::ConfiguredDevices(true);
    if (!qlq::fake::ReadDeviceIndex(file, &index) || index >= devices.size())
        return false;
    opened[file] = devices[index];
    *device = devices[index];
    return true;
}

}  // namespace

extern "C" {

__declspec(dllexport) void NTAPI HidD_GetHidGuid(LPGUID guid) {
    *guid = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
}

__declspec(dllexport) BOOLEAN NTAPI HidD_GetAttributes(HANDLE file, PHIDD_ATTRIBUTES attributes) {
    // The first call on a newly opened handle: a number already in the map belonged to a handle that
    // has been closed since, and the system gives numbers out again.
    {
        std::lock_guard<std::mutex> guard(lock);
        opened.erase(file);
    }
    FakeUsbDevice device;
    if (qlq::fake::Unplugged() || !DeviceOf(file, &device))
        return FALSE;
    attributes->VendorID = device.vendorId;
    attributes->ProductID = device.productId;
    attributes->VersionNumber = 0x0100;
    return TRUE;
}

__declspec(dllexport) BOOLEAN NTAPI HidD_GetPreparsedData(HANDLE file, PHIDP_PREPARSED_DATA* data) {
    FakeUsbDevice device;
    if (!DeviceOf(file, &device))
        return FALSE;
    *data = new _HIDP_PREPARSED_DATA{device};
    return TRUE;
}

__declspec(dllexport) BOOLEAN NTAPI HidD_FreePreparsedData(PHIDP_PREPARSED_DATA data) {
    delete data;
    return TRUE;
}

__declspec(dllexport) NTSTATUS NTAPI HidP_GetCaps(PHIDP_PREPARSED_DATA data, PHIDP_CAPS caps) {
    *caps = HIDP_CAPS{};
    caps->UsagePage = 0xFF00;
    caps->Usage = 1;
    caps->InputReportByteLength = qlq::fake::kHidReportSize;
    caps->OutputReportByteLength = data->device.outReport64 ? 64 : qlq::fake::kHidReportSize;
    caps->NumberLinkCollectionNodes = 1;
    caps->NumberInputValueCaps = 1;
    caps->NumberOutputValueCaps = 1;
    return HIDP_STATUS_SUCCESS;
}

}  // extern "C"
