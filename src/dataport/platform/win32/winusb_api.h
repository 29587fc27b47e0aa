#pragma once
// SetupAPI and WinUSB, loaded at run time with every entry point the WinUSB port uses, and the
// kernel32 cancel functions looked up by name (CancelIoEx is missing before Vista).
#include <windows.h>
// SetupAPI and WinUSB declarations need windows.h first.
#include <setupapi.h>
#include <winusb.h>

#include <memory>
#include <string>
#include <vector>

#include "dataport/platform/system_library.h"
#include "dataport/platform/usb_system_lock.h"
#include "foundation/wide_string.h"

namespace qlq {

struct WinUsbApi {
    PSystemLibrary setupApi;
    PSystemLibrary winUsb;
    BOOL(WINAPI* CancelIo)(HANDLE) = nullptr;
    BOOL(WINAPI* CancelIoEx)(HANDLE, LPOVERLAPPED) = nullptr;
    decltype(&::SetupDiGetClassDevsW) SetupDiGetClassDevsW = nullptr;
    decltype(&::SetupDiEnumDeviceInterfaces) SetupDiEnumDeviceInterfaces = nullptr;
    decltype(&::SetupDiGetDeviceInterfaceDetailW) SetupDiGetDeviceInterfaceDetailW = nullptr;
    decltype(&::SetupDiDestroyDeviceInfoList) SetupDiDestroyDeviceInfoList = nullptr;
    decltype(&::SetupDiGetDeviceRegistryPropertyW) SetupDiGetDeviceRegistryPropertyW = nullptr;
    decltype(&::SetupDiGetDeviceInstanceIdW) SetupDiGetDeviceInstanceIdW = nullptr;
    decltype(&::WinUsb_Initialize) WinUsb_Initialize = nullptr;
    decltype(&::WinUsb_Free) WinUsb_Free = nullptr;
    decltype(&::WinUsb_GetDescriptor) WinUsb_GetDescriptor = nullptr;
    decltype(&::WinUsb_GetPipePolicy) WinUsb_GetPipePolicy = nullptr;
    decltype(&::WinUsb_SetPipePolicy) WinUsb_SetPipePolicy = nullptr;
    decltype(&::WinUsb_FlushPipe) WinUsb_FlushPipe = nullptr;
    decltype(&::WinUsb_QueryPipe) WinUsb_QueryPipe = nullptr;
    decltype(&::WinUsb_AbortPipe) WinUsb_AbortPipe = nullptr;
    decltype(&::WinUsb_ResetPipe) WinUsb_ResetPipe = nullptr;
    decltype(&::WinUsb_ReadPipe) WinUsb_ReadPipe = nullptr;
    decltype(&::WinUsb_WritePipe) WinUsb_WritePipe = nullptr;
    decltype(&::WinUsb_GetOverlappedResult) WinUsb_GetOverlappedResult = nullptr;

    // Loads both libraries and every entry point, logging each failure in the port's words.
    static std::shared_ptr<WinUsbApi> Load();
};

// "{8e41c0d7-52a9-4f16-9b3e-6d27f0a4c915}" to its 16-byte form; false when it is not one.
bool ParseGuidText(const std::string& text, GUID* guid);

// True for the errors by which a handle reports that its device has been removed.
bool IsDeviceGoneError(DWORD error);

// True for the errors Windows gives both for a removed device and for one still there (a stalled
// or failed transfer): only a look at the present devices tells them apart.
bool MayMeanDeviceGone(DWORD error);

// True while the device interface at `path` is among the present ones of the class `guid`. Takes
// the USB system lock; `api` is any table with the four SetupAPI enumeration entry points.
template <typename Api>
bool InterfacePresent(const Api& api, const GUID& guid, const std::string& path);

// The device is confirmed absent after a transfer failed with `error` on the interface at `path`.
template <typename Api>
bool DeviceConfirmedGone(const Api& api, const GUID& guid, const std::string& path, DWORD error) {
    return IsDeviceGoneError(error) || (MayMeanDeviceGone(error) && !InterfacePresent(api, guid, path));
}

template <typename Api>
bool InterfacePresent(const Api& api, const GUID& guid, const std::string& path) {
    constexpr DWORD kPresentInterfaces = 0x12;
    constexpr DWORD kDetailBytes = 2080;
    UsbSystemCallGuard guard(UsbSystemCallLock());
    GUID classGuid = guid;
    HDEVINFO set = api.SetupDiGetClassDevsW(&classGuid, nullptr, nullptr, kPresentInterfaces);
    if (set == INVALID_HANDLE_VALUE)
        return true;  // nothing to tell: the device stays
    const std::wstring wanted = Utf8ToWString(path);
    bool present = false;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    std::vector<uint8_t> record(kDetailBytes);
    for (DWORD i = 0; !present && api.SetupDiEnumDeviceInterfaces(set, nullptr, &classGuid, i, &data); ++i) {
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(record.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (api.SetupDiGetDeviceInterfaceDetailW(set, &data, detail, kDetailBytes, nullptr, nullptr))
            present = _wcsicmp(detail->DevicePath, wanted.c_str()) == 0;
    }
    api.SetupDiDestroyDeviceInfoList(set);
    return present;
}

}  // namespace qlq
