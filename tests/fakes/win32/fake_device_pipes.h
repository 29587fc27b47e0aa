#pragma once
// The device paths the fake setupapi.dll hands out are named pipes that this process serves: Wine's
// own CreateFileW opens them, and ReadFile / WriteFile / CancelIo on them are real kernel32 I/O.
// The first byte a new connection reads is the device's index; after it, a bulk device's pipe
// carries the byte stream, a HID device's pipe carries 65-byte reports, to and from q4sim over TCP.
//
// As on Windows, a bulk (WinUSB) device has one connection at a time: a second one reads
// kDeviceInUse instead of an index and is closed. A HID device takes any number: they share its
// one stream to q4sim, what any of them writes reaches it, and each gets every input report.
#include <windows.h>

#include <string>

#include "../common/fake_usb_devices.h"

namespace qlq::fake {

// Report size of the HID devices: report ID, length byte, 63 payload bytes.
constexpr DWORD kHidReportSize = 65;

// The first byte of a connection refused because the device is open on another one.
constexpr size_t kDeviceInUse = 0xFF;

// The pipe path of device `index` of a kind; starts serving it on first use.
std::wstring DevicePipePath(bool hid, size_t index);

// Reads the index byte a connection starts with (from a handle opened with FILE_FLAG_OVERLAPPED).
bool ReadDeviceIndex(HANDLE file, size_t* index);

}  // namespace qlq::fake
