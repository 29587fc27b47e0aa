// A test-only setupapi.dll: the device interface classes hold the devices of QLQ_FAKE_USB_DEVICES
// (the HID class its HID devices, any other class its bulk devices), whose paths are pipes this
// process serves (fake_device_pipes.h). Only the calls the library makes exist.
//
// SetupAPI is not documented as safe across threads, so a set created while another one is alive
// aborts the process: the library must take its enumerations in turn.
//
// QLQ_FAKE_SETUPAPI_ENUM_ERROR=1 makes every SetupDiEnumDeviceInterfaces fail with
// ERROR_INVALID_USER_BUFFER, at every index, as the system's does for a record it cannot fill: an
// enumeration must end on it rather than try the indexes after it for ever.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake_device_pipes.h"

using qlq::fake::FakeUsbDevice;

namespace {

// The records of SetupAPI, as laid out by it.
struct DevInfoData {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
};
struct InterfaceData {
    DWORD cbSize;
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;
};
struct InterfaceDetailW {
    DWORD cbSize;
    WCHAR DevicePath[1];
};

const GUID kHidGuid = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

struct DeviceSet {
    bool hid;
    std::vector<FakeUsbDevice> devices;
};

std::atomic<int> g_LiveSets{0};

std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

std::wstring HardwareId(const FakeUsbDevice& d) {
    wchar_t text[64];
    swprintf(text, 64, L"%ls\\VID_%04X&PID_%04X", d.hid ? L"HID" : L"USB", d.vendorId, d.productId);
    return text;
}

// Copies `text` (with `extra` more terminators) into a caller's buffer, or asks for its size.
BOOL Answer(const std::wstring& text, size_t extra, BYTE* buffer, DWORD bytes, DWORD* required) {
    const DWORD needed = static_cast<DWORD>((text.size() + 1 + extra) * sizeof(wchar_t));
    if (required != nullptr)
        *required = needed;
    if (buffer == nullptr || bytes < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memset(buffer, 0, needed);
    std::memcpy(buffer, text.data(), text.size() * sizeof(wchar_t));
    return TRUE;
}

}  // namespace

extern "C" {

__declspec(dllexport) HANDLE WINAPI SetupDiGetClassDevsW(const GUID* guid, PCWSTR, HWND, DWORD) {
    if (g_LiveSets.fetch_add(1) != 0) {
        std::fputs("fake setupapi: a device information set created while another is in use\n", stderr);
        std::abort();
    }
    // Long enough for an overlapping enumeration of another thread to meet this one.
    Sleep(1);
    auto* set = new DeviceSet;
    set->hid = guid != nullptr && std::memcmp(guid, &kHidGuid, sizeof(GUID)) == 0;
    if (!qlq::fake::Unplugged())
        set->devices = qlq::fake::ConfiguredDevices(set->hid);
    return set;
}

__declspec(dllexport) BOOL WINAPI SetupDiDestroyDeviceInfoList(HANDLE set) {
    delete static_cast<DeviceSet*>(set);
    g_LiveSets.fetch_sub(1);
    return TRUE;
}

__declspec(dllexport) BOOL WINAPI
    SetupDiEnumDeviceInterfaces(HANDLE handle, void*, const GUID* guid, DWORD index, InterfaceData* data) {
    auto* set = static_cast<DeviceSet*>(handle);
    static const bool broken = std::getenv("QLQ_FAKE_SETUPAPI_ENUM_ERROR") != nullptr;
    if (broken) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (index >= set->devices.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    data->InterfaceClassGuid = *guid;
    data->Flags = 1;
    data->Reserved = index;
    return TRUE;
}

__declspec(dllexport) BOOL WINAPI
    SetupDiGetDeviceInterfaceDetailW(HANDLE handle, InterfaceData* data, InterfaceDetailW* detail,
                                     DWORD bytes, DWORD* required, DevInfoData* info) {
    auto* set = static_cast<DeviceSet*>(handle);
    const std::wstring path = qlq::fake::DevicePipePath(set->hid, data->Reserved);
    const DWORD needed = static_cast<DWORD>(sizeof(DWORD) + (path.size() + 1) * sizeof(wchar_t));
    if (required != nullptr)
        *required = needed;
    if (detail == nullptr || bytes < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(detail->DevicePath, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
    if (info != nullptr) {
        info->DevInst = static_cast<DWORD>(0x100 + data->Reserved);
        info->Reserved = data->Reserved;
    }
    return TRUE;
}

__declspec(dllexport) BOOL WINAPI SetupDiGetDeviceInstanceIdW(HANDLE handle, DevInfoData* info, PWSTR buffer,
                                                              DWORD chars, DWORD* required) {
    const FakeUsbDevice& d = static_cast<DeviceSet*>(handle)->devices.at(info->Reserved);
    const std::wstring id = HardwareId(d) + L"\\" + Wide(d.instance);
    DWORD bytes = 0;
    const BOOL ok = Answer(id, 0, reinterpret_cast<BYTE*>(buffer), chars * sizeof(wchar_t), &bytes);
    if (required != nullptr)
        *required = bytes / sizeof(wchar_t);
    return ok;
}

__declspec(dllexport) BOOL WINAPI
    SetupDiGetDeviceRegistryPropertyW(HANDLE handle, DevInfoData* info, DWORD property, DWORD* type,
                                      BYTE* buffer, DWORD bytes, DWORD* required) {
    const FakeUsbDevice& d = static_cast<DeviceSet*>(handle)->devices.at(info->Reserved);
    if (property != 1 /* SPDRP_HARDWAREID */) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    if (type != nullptr)
        *type = REG_MULTI_SZ;
    // "ID&REV_0100\0ID\0\0"
    std::wstring list = HardwareId(d) + L"&REV_0100";
    list.push_back(L'\0');
    list += HardwareId(d);
    return Answer(list, 1, buffer, bytes, required);
}

}  // extern "C"
