#include "dataport/usb_hid_port.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "dataport/data_port_log.h"
#include "dataport/platform/hid_link.h"
#include "foundation/stopwatch.h"

namespace qlq {

namespace {
constexpr uint32_t kReportPayload = 63;
const char kDisconnected[] = "The USB device was disconnected.";
}  // namespace

PDataPortHBXUsbHid::PDataPortHBXUsbHid(uint32_t flags) : PDataPort(flags) {
    m_ReadBuffer.OpenFifo();
}

PDataPortHBXUsbHid::~PDataPortHBXUsbHid() {
    ClosePort();
}

std::string& PDataPortHBXUsbHid::GetIdentifier(std::string& identifier) const {
    identifier = Format("hbxusbhid://VID_%04X&PID_%04X", vendorId_, productId_);
    if (instance_ != 0)
        identifier += Format("&DevInst_%u", instance_);
    return identifier;
}

bool PDataPortHBXUsbHid::OpenPort(uint32_t vendorId, uint32_t productId, uint32_t instance) {
    ClosePort();
    DataPortLog("PDataPortHBXUsbHid::OpenPort() VendorId = 0x%04X ProductId = 0x%04X Instance = %u", vendorId,
                productId, instance);
    std::unique_ptr<PHidLink> link = OpenHidLink(vendorId, productId, instance);
    if (!link)
        return false;
    Attach(std::move(link), vendorId, productId, instance);
    return true;
}

void PDataPortHBXUsbHid::Attach(std::unique_ptr<PHidLink> link, uint32_t vendorId, uint32_t productId,
                                uint32_t instance) {
    ClosePort();
    ClearLinkLost();
    link_ = std::move(link);
    vendorId_ = vendorId;
    productId_ = productId;
    instance_ = instance;
}

void PDataPortHBXUsbHid::ClosePort() {
    link_.reset();
    m_ReadBuffer.Clear();
    vendorId_ = 0;
    productId_ = 0;
    instance_ = 0;
}

bool PDataPortHBXUsbHid::Lost(HidTransfer result) {
    if (result == HidTransfer::Gone)
        MarkLinkLost(kDisconnected);
    return LinkLost();
}

bool PDataPortHBXUsbHid::Write(const uint8_t* buffer, uint32_t length) {
    for (uint32_t offset = 0; offset < length; offset += kReportPayload) {
        if (!SendReport(buffer + offset, std::min(kReportPayload, length - offset)))
            return false;
    }
    return true;
}

bool PDataPortHBXUsbHid::SendReport(const uint8_t* chunk, uint32_t length) {
    if (!link_ || LinkLost() || length > kReportPayload)
        return false;
    if (link_->OutputReportLength() != kUsbReportSize) {
        DataPortLog(
            "pCapabilities->OutputReportByteLength does not match sizeof(UsbReport)! "
            "pCapabilities->OutputReportByteLength = %u sizeof(UsbReport) = %u",
            link_->OutputReportLength(), kUsbReportSize);
        return false;
    }
    uint8_t report[kUsbReportSize] = {};
    report[1] = static_cast<uint8_t>(length);
    std::memcpy(report + 2, chunk, length);
    const HidTransfer result = link_->WriteReport(report);
    Lost(result);
    return result == HidTransfer::Done;
}

bool PDataPortHBXUsbHid::ReadReport(uint32_t timeoutMs) {
    if (!link_ || LinkLost())
        return false;
    uint8_t report[kUsbReportSize];
    uint32_t got = 0;
    const HidTransfer result = link_->ReadReport(report, &got, timeoutMs);
    if (Lost(result) || result != HidTransfer::Done)
        return false;
    // Only a whole report with a length of 1 to 63 carries bytes; anything else is dropped.
    if (got != kUsbReportSize || report[1] < 1 || report[1] > kReportPayload)
        return false;
    uint32_t written = 0;
    return m_ReadBuffer.Write(report + 2, report[1], &written) == PFILE_OK;
}

bool PDataPortHBXUsbHid::Read(uint8_t* buffer, uint32_t capacity, uint32_t* received, uint32_t timeoutMs) {
    PStopwatch stopwatch;
    stopwatch.Start();
    while (m_ReadBuffer.IsEof()) {
        if (!link_ || LinkLost())
            return false;
        if (!ReadReport(stopwatch.Remaining(timeoutMs)) && timeoutMs != 0)
            std::this_thread::yield();
        // A report read when the time is up waits in m_ReadBuffer for the next Read.
        if (stopwatch.Remaining(timeoutMs) == 0)
            return false;
    }
    uint32_t got = 0;
    if (m_ReadBuffer.Read(buffer, capacity, &got) != PFILE_OK || got == 0)
        return false;
    *received = got;
    return true;
}

bool PDataPortHBXUsbHid::Flush() {
    m_ReadBuffer.Clear();
    if (link_)
        link_->Flush();
    return true;
}

}  // namespace qlq
