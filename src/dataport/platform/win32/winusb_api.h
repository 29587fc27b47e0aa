#pragma once
// SetupAPI and WinUSB, loaded at run time with every entry point the WinUSB port uses, and the
// kernel32 cancel functions looked up by name (CancelIoEx is missing before Vista).
#include <windows.h>
// WinUSB's declarations need windows.h first.
#include <winusb.h>

#include <memory>
#include <string>

#include "dataport/platform/system_library.h"
#include "dataport/platform/win32/setupapi_devices.h"

namespace qlq {

struct WinUsbApi {
    SetupApi setupApi;
    PSystemLibrary winUsb;
    BOOL(WINAPI* CancelIo)(HANDLE) = nullptr;
    BOOL(WINAPI* CancelIoEx)(HANDLE, LPOVERLAPPED) = nullptr;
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

}  // namespace qlq
