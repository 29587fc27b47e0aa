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
    identifier = Format("hbxusbhid://VID_%04X&PID_%04X", m_VendorId, m_ProductId);
    if (m_Instance != 0)
        identifier += Format("&DevInst_%u", m_Instance);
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
    m_Link = std::move(link);
    m_VendorId = vendorId;
    m_ProductId = productId;
    m_Instance = instance;
}

void PDataPortHBXUsbHid::ClosePort() {
    m_Link.reset();
    m_ReadBuffer.Clear();
    m_VendorId = 0;
    m_ProductId = 0;
    m_Instance = 0;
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
    if (!m_Link || LinkLost() || length > kReportPayload)
        return false;
    if (m_Link->OutputReportLength() != kUsbReportSize) {
        DataPortLog(
            "pCapabilities->OutputReportByteLength does not match sizeof(UsbReport)! "
            "pCapabilities->OutputReportByteLength = %u sizeof(UsbReport) = %u",
            m_Link->OutputReportLength(), kUsbReportSize);
        return false;
    }
    uint8_t report[kUsbReportSize] = {};
    report[1] = static_cast<uint8_t>(length);
    std::memcpy(report + 2, chunk, length);
    const HidTransfer result = m_Link->WriteReport(report);
    Lost(result);
    return result == HidTransfer::Done;
}

bool PDataPortHBXUsbHid::ReadReport(uint32_t timeoutMs) {
    if (!m_Link || LinkLost())
        return false;
    uint8_t report[kUsbReportSize];
    uint32_t got = 0;
    const HidTransfer result = m_Link->ReadReport(report, &got, timeoutMs);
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
        if (!m_Link || LinkLost())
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
    if (m_Link)
        m_Link->Flush();
    return true;
}

}  // namespace qlq
