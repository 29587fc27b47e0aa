#pragma once
// The operating system's side of a WinUSB-style bulk device (WinUSB on Windows, libusb on Linux):
// finding the device, reads on its bulk IN pipe (kept queued where the system needs that) and
// writes to its bulk OUT pipe. The buffering and the read worker above it are portable
// (dataport/winusb_port.h).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qlq {

enum class UsbTransfer {
    Done,      // the transfer completed; the count says how many bytes moved
    TimedOut,  // a read: still queued, the next ReadIn waits for it; a write: not completed in time
    Aborted,   // a read ended by CancelRead or AbortQueuedRead
    Gone,      // the device is confirmed absent; every later call fails the same way
    Failed,    // any other error, the device still present (logged by the platform layer)
};

// What was opened: the identity the port reports in its identifier.
struct UsbBulkDevice {
    uint32_t vendorId = 0;
    uint32_t productId = 0;
    std::string instance;  // Windows: last part of the instance ID; Linux: bus-port path ("1-4.2")
    std::string path;
};

class PUsbBulkLink {
  public:
    virtual ~PUsbBulkLink() = default;

    // True where a read need not stay queued between calls (libusb's synchronous transfers): the
    // port then reads in the caller's thread and runs no worker. False where the system drops
    // what arrives without a queued read (WinUSB).
    virtual bool ReadsInCaller() const { return false; }

    // Queues a read of up to `capacity` bytes into `buffer` unless one is queued already, and waits
    // up to timeoutMs for it. TimedOut leaves the read queued into the same buffer, which must stay
    // valid until a later call returns anything else. Called from one thread at a time: the read
    // worker, or the reading caller where ReadsInCaller.
    virtual UsbTransfer ReadIn(uint8_t* buffer, uint32_t capacity, uint32_t* received,
                               uint32_t timeoutMs) = 0;
    // True while a read is queued (ReadIn returned TimedOut).
    virtual bool ReadQueued() const = 0;
    // From any thread: makes the queued read, if any, end as Aborted soon. Never blocks long.
    virtual void CancelRead() = 0;
    // Read worker, on its way out: aborts the queued read and waits up to timeoutMs for it to end;
    // false when it did not end in that time.
    virtual bool AbortQueuedRead(uint32_t timeoutMs) = 0;
    // Writes all `length` bytes to the bulk OUT pipe, waiting up to timeoutMs (at least 50 ms).
    // Done only when every byte went out. Runs concurrently with the read worker's ReadIn.
    virtual UsbTransfer WriteOut(const uint8_t* buffer, uint32_t length, uint32_t timeoutMs) = 0;
    // The system's error number of the last failed transfer of the calling thread, for the trace.
    virtual unsigned long LastError() const = 0;
};

// Loads the USB system library (at every call), finds the first interface of the device interface
// class `guidText` whose device matches vendorId / productId (-1: any) and `instance` (empty: any;
// exact, case-sensitive), with a bulk IN and a bulk OUT pipe, and opens it. Null when nothing
// matched or the system library is missing; every reason is in the data port log.
std::unique_ptr<PUsbBulkLink> OpenUsbBulkLink(const std::string& guidText, int32_t vendorId,
                                              int32_t productId, const std::string& instance,
                                              UsbBulkDevice* opened);

// The identifiers of every present device of the class (and of vendorId / productId, -1: any), in
// enumeration order: "winusb://VID_%s&PID_%s&" + ("DevIntGuid_%s&" when includeGuid) + "DevInst:[%s]".
// False when none was found or the system library is missing.
bool DetectUsbBulkDevices(int32_t vendorId, int32_t productId, const std::string& guidText, bool includeGuid,
                          std::vector<std::string>* identifiers);

// Where the USB system library is not there, a sentence naming it for the application's last-error
// text ("libusb-1.0 (libusb-1.0.so.0) is not installed."); empty when it can be loaded.
std::string UsbBulkLibraryProblem();

}  // namespace qlq
