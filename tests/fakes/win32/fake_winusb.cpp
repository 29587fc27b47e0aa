// A test-only winusb.dll over the pipes of the fake setupapi.dll: pipe reads and writes are
// overlapped ReadFile / WriteFile on the device handle, so cancelling and completion are the
// kernel's. Once the device is unplugged every call fails with ERROR_DEVICE_NOT_CONNECTED. As with
// WinUSB, a device has one open handle at a time: a second one is refused (ERROR_ACCESS_DENIED).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "fake_device_pipes.h"

using qlq::fake::FakeUsbDevice;

namespace {

// Bit 7 of a USB endpoint address marks the IN direction, so 0x81 is endpoint 1 IN and 0x02 is
// endpoint 2 OUT. WinUsb_QueryPipe hands these out and the read and write calls refuse any other,
// so they have to agree.
constexpr UCHAR kIn = 0x81;
constexpr UCHAR kOut = 0x02;

// What the opaque WinUSB handle points at. `file` is borrowed: WinUsb_Free deletes this record and
// leaves the file handle to the caller.
struct Interface {
    HANDLE file;
    FakeUsbDevice device;
    // Keyed by pipe ID and policy type. The values are only remembered: no transfer here consults
    // them, so a timeout stored here does not shorten a read.
    std::map<std::pair<UCHAR, ULONG>, ULONG> policies;
};

// The caller passes a record of its own to be filled in, so the field order and sizes must stay
// those of WINUSB_PIPE_INFORMATION.
struct PipeInformation {
    int PipeType;
    UCHAR PipeId;
    USHORT MaximumPacketSize;
    UCHAR Interval;
};

// Sets the last error only when it returns true, so callers can return FALSE straight away.
bool Gone() {
    if (!qlq::fake::Unplugged())
        return false;
    SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    return true;
}

// A transfer that meets an injected fault fails as WinUSB fails a stalled or broken transfer on a
// device that stays.
bool Faulted(const char* direction) {
    if (qlq::fake::TakeInjectedFault(direction).empty())
        return false;
    SetLastError(ERROR_GEN_FAILURE);
    return true;
}

}  // namespace

extern "C" {

__declspec(dllexport) BOOL WINAPI WinUsb_Initialize(HANDLE file, void** handle) {
    size_t index = 0;
    // The index byte has to be consumed here, before any WinUsb_ReadPipe, or it would arrive as
    // the first byte of device data. The read waits until the byte comes.
    if (Gone() || !qlq::fake::ReadDeviceIndex(file, &index))
        return FALSE;
    // Must precede the range check, which would report 0xFF as ERROR_INVALID_HANDLE instead of a
    // device in use.
    if (index == qlq::fake::kDeviceInUse) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const std::vector<FakeUsbDevice> devices = qlq::fake::ConfiguredDevices(false);
    if (index >= devices.size()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *handle = new Interface{file, devices[index], {}};
    return TRUE;
}

__declspec(dllexport) BOOL WINAPI WinUsb_Free(void* handle) {
    delete static_cast<Interface*>(handle);
    return TRUE;
}

__declspec(dllexport) BOOL WINAPI WinUsb_GetDescriptor(void* handle, UCHAR type, UCHAR, USHORT, UCHAR* buffer,
                                                       ULONG length, ULONG* transferred) {
    if (Gone())
        return FALSE;
    const FakeUsbDevice& d = static_cast<Interface*>(handle)->device;
    // A USB device descriptor: length 18, type 1, USB 2.00 (low byte first), vendor-specific class
    // 0xFF, 64-byte control packets. Bytes not listed start at 0.
    uint8_t descriptor[18] = {18, 1, 0x00, 0x02, 0xFF, 0, 0, 64};
    // IDs go low byte first: 0x1234 is stored as 0x34, 0x12.
    descriptor[8] = static_cast<uint8_t>(d.vendorId);
    descriptor[9] = static_cast<uint8_t>(d.vendorId >> 8);
    descriptor[10] = static_cast<uint8_t>(d.productId);
    descriptor[11] = static_cast<uint8_t>(d.productId >> 8);
    descriptor[17] = 1;
    // Only the device descriptor exists, and a short buffer is refused rather than filled in part.
    if (type != 1 || length < sizeof(descriptor)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::memcpy(buffer, descriptor, sizeof(descriptor));
    *transferred = sizeof(descriptor);
    return TRUE;
}

__declspec(dllexport) BOOL WINAPI WinUsb_QueryPipe(void* handle, UCHAR, UCHAR index, PipeInformation* pipe) {
    if (Gone())
        return FALSE;
    const bool inOnly = static_cast<Interface*>(handle)->device.inOnly;
    // Pipe 0 is IN and pipe 1 is OUT; an `inOnly` device ends the enumeration after pipe 0.
    if (index > 1 || (index == 1 && inOnly)) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    // 2 is UsbdPipeTypeBulk, and 512 is the packet size of a high-speed bulk endpoint.
    pipe->PipeType = 2;
    pipe->PipeId = index == 0 ? kIn : kOut;
    pipe->MaximumPacketSize = 512;
    pipe->Interval = 0;
    return TRUE;
}

__declspec(dllexport) BOOL WINAPI
    WinUsb_GetPipePolicy(void* handle, UCHAR pipe, ULONG type, ULONG* length, void* value) {
    if (Gone())
        return FALSE;
    auto& policies = static_cast<Interface*>(handle)->policies;
    const auto it = policies.find({pipe, type});
    // A policy that was never set reads as 0.
    const ULONG v = it == policies.end() ? 0 : it->second;
    std::memcpy(value, &v, sizeof(v));
    *length = sizeof(v);
    return TRUE;
}

__declspec(dllexport) BOOL WINAPI
    WinUsb_SetPipePolicy(void* handle, UCHAR pipe, ULONG type, ULONG length, void* value) {
    if (Gone())
        return FALSE;
    ULONG v = 0;
    // Shorter values leave the upper bytes 0: a one-byte 1 is stored as 1.
    std::memcpy(&v, value, length < sizeof(v) ? length : sizeof(v));
    static_cast<Interface*>(handle)->policies[{pipe, type}] = v;
    // For tests of what the driver asks of the pipes: one line per setting on standard output.
    if (std::getenv("QLQ_FAKE_WINUSB_SHOW_POLICIES") != nullptr) {
        std::printf("fake winusb: pipe 0x%02X policy %lu = %lu\n", pipe, static_cast<unsigned long>(type),
                    static_cast<unsigned long>(v));
        std::fflush(stdout);
    }
    return TRUE;
}

__declspec(dllexport) BOOL WINAPI WinUsb_FlushPipe(void*, UCHAR) {
    return !Gone();
}

__declspec(dllexport) BOOL WINAPI WinUsb_ResetPipe(void*, UCHAR) {
    return !Gone();
}

__declspec(dllexport) BOOL WINAPI WinUsb_AbortPipe(void* handle, UCHAR) {
    // A null OVERLAPPED cancels every pending transfer on the handle, reads and writes alike,
    // whichever pipe was named. It comes before the Gone check, so pending transfers end on an
    // unplugged device too.
    CancelIoEx(static_cast<Interface*>(handle)->file, nullptr);
    return !Gone();
}

__declspec(dllexport) BOOL WINAPI WinUsb_ReadPipe(void* handle, UCHAR pipe, UCHAR* buffer, ULONG length,
                                                  ULONG* transferred, OVERLAPPED* overlapped) {
    // Gone goes first, so a call on an unplugged device does not use up an injected fault.
    if (Gone() || Faulted("in-"))
        return FALSE;
    if (pipe != kIn) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return ReadFile(static_cast<Interface*>(handle)->file, buffer, length, transferred, overlapped);
}

__declspec(dllexport) BOOL WINAPI WinUsb_WritePipe(void* handle, UCHAR pipe, UCHAR* buffer, ULONG length,
                                                   ULONG* transferred, OVERLAPPED* overlapped) {
    if (Gone() || Faulted("out-"))
        return FALSE;
    if (pipe != kOut) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return WriteFile(static_cast<Interface*>(handle)->file, buffer, length, transferred, overlapped);
}

__declspec(dllexport) BOOL WINAPI
    WinUsb_GetOverlappedResult(void* handle, OVERLAPPED* overlapped, ULONG* transferred, BOOL wait) {
    const BOOL ok = GetOverlappedResult(static_cast<Interface*>(handle)->file, overlapped, transferred, wait);
    // Only a success is overridden; a failed transfer keeps the kernel's own error, such as
    // ERROR_OPERATION_ABORTED after a cancel.
    if (ok && Gone())
        return FALSE;
    return ok;
}

}  // extern "C"
