#pragma once
// PDataPortHBXUsbHid: the data port over a USB HID device ("hbxusbhid://VID_v&PID_p[&DevInst_n]").
// The byte stream travels in 65-byte reports of up to 63 payload bytes; received payload waits in
// m_ReadBuffer. The port has no thread: reports are read only while the caller waits in Read.
#include <memory>

#include "dataport/data_port.h"
#include "foundation/pfile.h"

namespace qlq {

class PHidLink;
enum class HidTransfer : int;

class PDataPortHBXUsbHid : public PDataPort {
  public:
    explicit PDataPortHBXUsbHid(uint32_t flags);
    ~PDataPortHBXUsbHid() override;

    int32_t GetPortType() const override { return DATAPORT_TYPE_USB_HID; }
    std::string GetPortName() const override { return "HBX-USB"; }
    std::string& GetIdentifier(std::string& identifier) const override;
    bool Read(uint8_t* buffer, uint32_t capacity, uint32_t* received, uint32_t timeoutMs) override;
    // Cuts the bytes into reports of 63; false at the first report that does not go out.
    bool Write(const uint8_t* buffer, uint32_t length) override;
    // Discards m_ReadBuffer and what the system holds for the device.
    bool Flush() override;
    void ClosePort() override;

    // Closes any connection, then opens device number `instance` among those with these IDs.
    bool OpenPort(uint32_t vendorId, uint32_t productId, uint32_t instance);
    // The same over a link that is already open (the seam the tests use).
    void Attach(std::unique_ptr<PHidLink> link, uint32_t vendorId, uint32_t productId, uint32_t instance);

  private:
    bool SendReport(const uint8_t* chunk, uint32_t length);
    // Reads one input report and keeps its payload; false when none or a malformed one came.
    bool ReadReport(uint32_t timeoutMs);
    // Marks the link lost when the device has gone; true when it is lost.
    bool Lost(HidTransfer result);

    std::unique_ptr<PHidLink> link_;
    PFileMemoryBuffer m_ReadBuffer;
    uint32_t vendorId_ = 0;
    uint32_t productId_ = 0;
    uint32_t instance_ = 0;
};

}  // namespace qlq
