#pragma once
// PDataPortWinUsb: the data port over a vendor-specific USB bulk interface ("winusb://...").
//
// Where the system needs a read kept queued (WinUSB), a read worker thread keeps one 64 KiB read
// queued on the IN pipe and collects what arrives in m_ReadBuffer, up to 256 KiB of unread data;
// without room for another read it stops reading until Read takes bytes, pushing back on the
// device. A write of 1 MiB or more pauses the worker's read for its duration. Closing is
// asynchronous: a close thread stops the worker and releases the device while the caller goes on;
// the worker's state is shared, so it outlives a port object destroyed at once.
//
// Where it does not (libusb's synchronous transfers), Read reads the pipe in the calling thread,
// with the same buffering; no thread runs beside the caller and closing releases the device at once.
#include <memory>
#include <string>
#include <vector>

#include "dataport/data_port.h"

namespace qlq {

constexpr uint32_t kWinUsbPipeReadSize = 0x10000;
constexpr uint64_t kWinUsbReadBufferCap = 0x40000;
constexpr uint32_t kWinUsbLargeWrite = 0x100000;
constexpr uint32_t kWinUsbWriteTimeoutMs = 500;

struct WinUsbConnection;
class PUsbBulkLink;

class PDataPortWinUsb : public PDataPort {
  public:
    explicit PDataPortWinUsb(uint32_t flags);
    ~PDataPortWinUsb() override;

    int32_t GetPortType() const override { return DATAPORT_TYPE_WINUSB; }
    std::string GetPortName() const override { return "WinUSB"; }
    std::string& GetIdentifier(std::string& identifier) const override;
    bool Read(uint8_t* buffer, uint32_t capacity, uint32_t* received, uint32_t timeoutMs) override;
    bool Write(const uint8_t* buffer, uint32_t length) override;
    // Clears m_ReadBuffer; a queued pipe read is not disturbed.
    bool Flush() override;
    // Returns at once (after a 10 ms pause); the teardown finishes on a close thread.
    void ClosePort() override;

    // Closes any connection, waits (up to 1 s) for earlier closes of the devices the instance may
    // name (empty: any) to release them, then
    // opens the first interface of the class `guidText` matching the IDs (-1: any) and the instance
    // (empty: any; case-sensitive), and starts the read worker.
    bool OpenPort(const std::string& guidText, int32_t vendorId, int32_t productId,
                  const std::string& instance);
    // The same over a link that is already open (the seam the tests use). False, with the link
    // closed, when the read worker's thread cannot be started.
    bool Attach(std::unique_ptr<PUsbBulkLink> link, uint32_t vendorId, uint32_t productId,
                const std::string& instance, const std::string& guidText);

    // Write with a pipe time-out (raised to 50 ms); a write of 1 MiB or more pauses the read worker.
    bool WritePipeWithTimeout(const uint8_t* buffer, uint32_t length, uint32_t timeoutMs);

  private:
    std::shared_ptr<WinUsbConnection> connection_;
    uint32_t vendorId_ = 0;
    uint32_t productId_ = 0;
    std::string instance_;
    std::string guidText_;
};

// Lists the identifiers of the present devices of the class (IDs -1: any), in enumeration order.
bool DetectValidDataPortsWin32(int32_t vendorId, int32_t productId, const std::string& guidText,
                               bool includeGuid, std::vector<std::string>* identifiers);

}  // namespace qlq
