#include "dataport/platform/win32/winusb_api.h"

#include "dataport/data_port_log.h"

namespace qlq {

std::shared_ptr<WinUsbApi> WinUsbApi::Load() {
    auto api = std::make_shared<WinUsbApi>();
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    api->CancelIo =
        reinterpret_cast<BOOL(WINAPI*)(HANDLE)>(reinterpret_cast<void*>(GetProcAddress(kernel, "CancelIo")));
    if (api->CancelIo == nullptr) {
        DataPortLogSystemError(GetLastError(),
                               "WinUSB: Failed to get CancelIo() proc address! GetLastError() = %u",
                               static_cast<unsigned>(GetLastError()));
        return nullptr;
    }
    api->CancelIoEx = reinterpret_cast<BOOL(WINAPI*)(HANDLE, LPOVERLAPPED)>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "CancelIoEx")));
    if (api->CancelIoEx == nullptr)
        DataPortLogSystemError(GetLastError(),
                               "WinUSB: Failed to get CancelIoEx() proc address! GetLastError() = %u",
                               static_cast<unsigned>(GetLastError()));
    if (!api->setupApi.Open("WinUSB"))
        return nullptr;
    if (!api->winUsb.Open("winusb.dll")) {
        DataPortLogSystemError(api->winUsb.LastErrorCode(),
                               "WinUSB: Failed to load library winusb.dll! GetLastError() = %u",
                               static_cast<unsigned>(api->winUsb.LastErrorCode()));
        return nullptr;
    }
    const PSystemLibrary& w = api->winUsb;
    const bool all = api->setupApi.FindAll() && w.Find("WinUsb_Initialize", &api->WinUsb_Initialize) &&
                     w.Find("WinUsb_Free", &api->WinUsb_Free) &&
                     w.Find("WinUsb_GetDescriptor", &api->WinUsb_GetDescriptor) &&
                     w.Find("WinUsb_GetPipePolicy", &api->WinUsb_GetPipePolicy) &&
                     w.Find("WinUsb_SetPipePolicy", &api->WinUsb_SetPipePolicy) &&
                     w.Find("WinUsb_FlushPipe", &api->WinUsb_FlushPipe) &&
                     w.Find("WinUsb_QueryPipe", &api->WinUsb_QueryPipe) &&
                     w.Find("WinUsb_AbortPipe", &api->WinUsb_AbortPipe) &&
                     w.Find("WinUsb_ResetPipe", &api->WinUsb_ResetPipe) &&
                     w.Find("WinUsb_ReadPipe", &api->WinUsb_ReadPipe) &&
                     w.Find("WinUsb_WritePipe", &api->WinUsb_WritePipe) &&
                     w.Find("WinUsb_GetOverlappedResult", &api->WinUsb_GetOverlappedResult);
    if (!all) {
        DataPortLogSystemError(GetLastError(),
                               "WinUSB: Failed to get all proc addresses! GetLastError() = %u",
                               static_cast<unsigned>(GetLastError()));
        return nullptr;
    }
    return api;
}

bool ParseGuidText(const std::string& text, GUID* guid) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (text.size() != 38 || text.front() != '{' || text.back() != '}')
        return false;
    uint8_t bytes[16];
    size_t n = 0;
    for (size_t i = 1; i < 37;) {
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (text[i] != '-')
                return false;
            ++i;
            continue;
        }
        int value = 0;
        for (int k = 0; k < 2; ++k) {
            const char c = text[i + k];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= c - '0';
            else if (c >= 'a' && c <= 'f')
                value |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                value |= c - 'A' + 10;
            else
                return false;
        }
        bytes[n++] = static_cast<uint8_t>(value);
        i += 2;
    }
    guid->Data1 =
        (static_cast<unsigned long>(bytes[0]) << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
    guid->Data2 = static_cast<unsigned short>((bytes[4] << 8) | bytes[5]);
    guid->Data3 = static_cast<unsigned short>((bytes[6] << 8) | bytes[7]);
    for (int k = 0; k < 8; ++k) guid->Data4[k] = bytes[8 + k];
    return true;
}

}  // namespace qlq
