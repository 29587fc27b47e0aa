#pragma once
// The operating system's side of a USB HID device (HID.dll on Windows, hidapi on Linux): finding
// the device and moving one 65-byte report at a time. The report framing above it is portable
// (dataport/usb_hid_port.h).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qlq {

// Report ID, length byte, 63 payload bytes.
constexpr uint32_t kUsbReportSize = 65;

enum class HidTransfer : int { Done, Failed, Gone };

class PHidLink {
  public:
    virtual ~PHidLink() = default;
    // Waits up to timeoutMs (plus the platform's grace) for one input report into `report`
    // (kUsbReportSize bytes, report ID first); *received is its size.
    virtual HidTransfer ReadReport(uint8_t* report, uint32_t* received, uint32_t timeoutMs) = 0;
    // Sends one output report of kUsbReportSize bytes, waiting up to 50 ms for it to go out.
    virtual HidTransfer WriteReport(const uint8_t* report) = 0;
    // The device's output report length, report ID included.
    virtual uint32_t OutputReportLength() const = 0;
    // Discards what the system has buffered for the device, where it can.
    virtual void Flush() = 0;
};

// Loads the HID system library (at every call) and opens device number `instance` (0 first) among
// the HID devices with exactly these IDs, in enumeration order. Null when there is none or the
// library is missing; every reason is in the data port log.
std::unique_ptr<PHidLink> OpenHidLink(uint32_t vendorId, uint32_t productId, uint32_t instance);

// The present HID devices with these IDs, in enumeration order: one text per device naming it for
// a listing (its path).
bool DetectHidDevices(uint32_t vendorId, uint32_t productId, std::vector<std::string>* paths);

// A sentence naming the missing HID system library; empty when it can be loaded.
std::string HidLibraryProblem();

}  // namespace qlq
