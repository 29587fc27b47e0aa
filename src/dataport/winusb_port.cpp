#include "dataport/winusb_port.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>

#include "dataport/data_port_log.h"
#include "dataport/open_failure.h"
#include "dataport/pipe_read_buffer.h"
#include "dataport/platform/detached_thread.h"
#include "dataport/platform/usb_bulk_link.h"
#include "foundation/platform/clock.h"
#include "foundation/platform/condition.h"
#include "foundation/recursive_lock.h"
#include "foundation/stopwatch.h"

namespace qlq {

namespace {
constexpr uint32_t kWorkerWaitMs = 50;
constexpr uint32_t kLowestWriteTimeoutMs = 50;
constexpr uint32_t kExitAbortWaitMs = 60000;
// A large write waits at most this long for the worker to let go of its queued read.
constexpr uint32_t kPauseWaitMs = 1000;
// An open waits at most this long for earlier closes to release their devices.
constexpr uint32_t kCloseWaitMs = 1000;
constexpr unsigned long kWaitTimeout = 0x102;
// The largest bulk packet (SuperSpeed); a read of a multiple of it never overflows.
constexpr uint32_t kWholePackets = 1024;
constexpr unsigned long kOperationAborted = 995;
const char kDisconnected[] = "The USB device was disconnected.";
}  // namespace

// Everything the read worker and the close thread share with the port; it lives until the last of
// them lets go, so a port object may be destroyed right after ClosePort.
struct WinUsbConnection {
    std::unique_ptr<PUsbBulkLink> link;
    PRecursiveLock lock;  // the buffer lock: guards every field below
    // m_ReadBuffer: the pipe reads complete straight into its room, up to the cap of unread data
    // and one more whole read (which always finds a run of room that large below the cap).
    PipeReadBuffer readBuffer{kWinUsbReadBufferCap + kWinUsbPipeReadSize};
    platform::PCondition dataAvailable;  // worker -> Read: bytes added, or the device is gone
    platform::PCondition workerWake;     // -> worker: consumed, large write ended, stop
    platform::PCondition workerPaused;   // worker -> large write: no read is queued now
    bool stop = false;
    bool largeWritePending = false;
    bool paused = false;
    bool gone = false;
    PModuleThread worker;  // not started where the link reads in the caller
    std::string instance;  // of the device, for an open that waits for its release
    // Set before anything else sees the connection. Where the link reads in the caller: one
    // reader at a time.
    bool readsInCaller = false;
    PRecursiveLock reader;
};

namespace {

using Lock = std::unique_lock<PRecursiveLock>;

// The instances of the devices whose close threads have not yet released them. A device closed
// just before is refused to a new open until then (WinUSB handles are exclusive), so an open waits
// for the release of the devices it may reach, and only for those.
class ClosingDevices {
  public:
    void Add(const std::string& instance) {
        std::lock_guard<PRecursiveLock> guard(lock_);
        instances_.insert(instance);
    }
    void Remove(const std::string& instance) {
        std::lock_guard<PRecursiveLock> guard(lock_);
        instances_.erase(instances_.find(instance));
        released_.notify_all();
    }
    // Waits up to timeoutMs while a device of `instance` (empty: any) is being closed.
    void WaitForRelease(const std::string& instance, uint32_t timeoutMs) {
        std::unique_lock<PRecursiveLock> guard(lock_);
        released_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
            return instance.empty() ? instances_.empty() : instances_.count(instance) == 0;
        });
    }

  private:
    PRecursiveLock lock_;
    platform::PCondition released_;
    std::multiset<std::string> instances_;
};

ClosingDevices& TheClosingDevices() {
    // Goes with the library's statics: by then every close that uses it has ended (a close thread
    // holds the module, the unload closes in place before the statics go). A copy that outlived
    // them would leave its condition's memory behind at every unload.
    static ClosingDevices closing;
    return closing;
}

std::chrono::milliseconds Ms(uint32_t ms) {
    return std::chrono::milliseconds(ms);
}

// The room of m_ReadBuffer the next pipe read goes into: the one still queued, or new room; null
// (under the buffer lock) when there is none.
uint8_t* PipeReadRoom(WinUsbConnection& c, uint8_t* queued) {
    return queued != nullptr ? queued : c.readBuffer.Lend(kWinUsbPipeReadSize);
}

// A pipe read into m_ReadBuffer's room has ended with `length` bytes (0 for none).
void CommitPipeRead(WinUsbConnection& c, uint32_t length) {
    Lock lock(c.lock);
    c.readBuffer.Commit(length);
    if (length > 0)
        c.dataAvailable.notify_all();
}

// Decides under the buffer lock whether the worker may queue a read now; false means it waits.
bool MayRead(WinUsbConnection& c, Lock& lock) {
    const uint64_t size = c.readBuffer.Size();
    // Room for a whole pipe read, so that the buffer never holds more than the cap.
    const bool room = size + kWinUsbPipeReadSize <= kWinUsbReadBufferCap;
    if (c.link->ReadQueued()) {
        // A large write whose cancel came before this read was queued would otherwise wait for it.
        if (c.largeWritePending)
            c.link->CancelRead();
        return true;  // a queued read is always collected
    }
    if (room && !c.largeWritePending && !c.gone) {
        c.paused = false;
        return true;
    }
    c.paused = true;
    c.workerPaused.notify_all();
    c.workerWake.wait_for(lock, Ms(kWorkerWaitMs));
    return false;
}

void LogReadFailure(WinUsbConnection& c, uint32_t got) {
    DataPortLog(
        "WinUSB: WinUsb_ReadPipe() failed (handle closed?). Success = %d GetLastError() = %lu "
        "LengthTransferred = %u BufferLength = %u.\n",
        0, c.link->LastError(), got, kWinUsbPipeReadSize);
}

void LogEmptyRead() {
    DataPortLog("WinUSB: WinUsb_ReadPipe() didn't transfer any data (pipe aborted or handle closed?).\n");
}

void WinUsbAsyncReadWorkerThread(std::shared_ptr<WinUsbConnection> connection) {
    WinUsbConnection& c = *connection;
    DataPortLog("WinUSB: WinUsbAsyncReadWorkerThread() Asynchronous read worker thread started.\n");
    // The room a queued read fills; it stays lent while the read is queued.
    uint8_t* room = nullptr;
    for (;;) {
        {
            Lock lock(c.lock);
            if (c.stop)
                break;
            if (!MayRead(c, lock))
                continue;
            room = PipeReadRoom(c, room);
            if (room == nullptr) {
                c.workerWake.wait_for(lock, Ms(kWorkerWaitMs));
                continue;
            }
        }
        uint32_t got = 0;
        const UsbTransfer result = c.link->ReadIn(room, kWinUsbPipeReadSize, &got, kWorkerWaitMs);
        if (result == UsbTransfer::TimedOut)
            continue;
        // The read has ended: its bytes are data where they landed, with no copy.
        CommitPipeRead(c, result == UsbTransfer::Done ? got : 0);
        room = nullptr;
        switch (result) {
            case UsbTransfer::Done:
                if (got == 0)
                    LogEmptyRead();
                break;
            case UsbTransfer::TimedOut:
                break;
            case UsbTransfer::Aborted: {
                Lock lock(c.lock);
                DataPortLog(
                    "WinUSB: WinUsb_ReadPipe() aborted [bLargeWritePending = %d]. Success = %d "
                    "GetLastError() = %lu LengthTransferred = %u BufferLength = %u.\n",
                    c.largeWritePending ? 1 : 0, 0, kOperationAborted, got, kWinUsbPipeReadSize);
                break;
            }
            case UsbTransfer::Gone:
            case UsbTransfer::Failed: {
                LogReadFailure(c, got);
                Lock lock(c.lock);
                if (result == UsbTransfer::Gone) {
                    c.gone = true;
                    c.dataAvailable.notify_all();
                } else {
                    // Try again after the worker's interval rather than at once.
                    c.workerWake.wait_for(lock, Ms(kWorkerWaitMs));
                }
                break;
            }
        }
    }
    if (c.link->ReadQueued()) {
        DataPortLog(
            "WinUSB: WinUsbAsyncReadWorkerThread() Asynchronous read worker thread needs to exit, but read "
            "is still queued, aborting...\n");
        if (c.link->AbortQueuedRead(kExitAbortWaitMs))
            DataPortLog("WinUSB: WinUsbAsyncReadWorkerThread() Queued read aborted.\n");
        else
            DataPortLog(
                "WinUSB: WinUsbAsyncReadWorkerThread() Failed to abort queued read. WaitResult = 0x%08X "
                "GetLastError() = %lu\n",
                static_cast<unsigned>(kWaitTimeout), c.link->LastError());
    }
    DataPortLog("WinUSB: WinUsbAsyncReadWorkerThread() Asynchronous read worker thread exiting...\n");
}

// Takes up to `capacity` buffered bytes; false when there are none.
bool TakeBuffered(WinUsbConnection& c, uint8_t* buffer, uint32_t capacity, uint32_t* received) {
    Lock lock(c.lock);
    const size_t got = c.readBuffer.Take(buffer, capacity);
    *received = static_cast<uint32_t>(got);
    return got > 0;
}

// Read where the link reads in the caller: what is buffered, else pipe reads in this thread for
// as long as the time-out allows. A failed read is logged and the next one tried, after the
// worker's interval so that a failing pipe is not spun on; a device confirmed absent ends it.
bool ReadInCaller(WinUsbConnection& c, uint8_t* buffer, uint32_t capacity, uint32_t* received,
                  uint32_t timeoutMs) {
    std::lock_guard<PRecursiveLock> reader(c.reader);
    PStopwatch stopwatch;
    stopwatch.Start();
    for (;;) {
        if (TakeBuffered(c, buffer, capacity, received))
            return true;
        if (c.gone)
            return false;
        const uint32_t remaining = stopwatch.Remaining(timeoutMs);
        // Whole packets of the largest size fit the caller's buffer: the pipe read goes straight
        // into it. A smaller buffer could not take a full packet; it reads into m_ReadBuffer's room
        // (there is room: it is empty).
        const uint32_t direct = std::min(capacity / kWholePackets * kWholePackets, kWinUsbPipeReadSize);
        uint8_t* into = buffer;
        if (direct == 0) {
            Lock lock(c.lock);
            into = c.readBuffer.Lend(kWinUsbPipeReadSize);
        }
        if (into == nullptr)
            return false;
        uint32_t got = 0;
        // A zero time-out still looks once at what the device has ready.
        const UsbTransfer result = c.link->ReadIn(into, direct > 0 ? direct : kWinUsbPipeReadSize, &got,
                                                  std::max<uint32_t>(remaining, 1));
        if (direct == 0)
            CommitPipeRead(c, result == UsbTransfer::Done ? got : 0);
        if (result == UsbTransfer::Done && got > 0) {
            if (direct == 0)
                continue;
            *received = got;
            return true;
        }
        if (result == UsbTransfer::Done) {
            LogEmptyRead();
        } else if (result == UsbTransfer::Gone || result == UsbTransfer::Failed) {
            LogReadFailure(c, got);
            Lock lock(c.lock);
            c.gone = result == UsbTransfer::Gone;
            if (!c.gone)
                c.workerWake.wait_for(lock, Ms(std::min(stopwatch.Remaining(timeoutMs), kWorkerWaitMs)));
        }
        if (!c.gone && stopwatch.Remaining(timeoutMs) == 0)
            return false;
    }
}

void WinUsbAsyncCloseThread(std::shared_ptr<WinUsbConnection> connection) {
    WinUsbConnection& c = *connection;
    DataPortLog("WinUSB: WinUsbAsyncCloseThread() Asynchronous close thread started.\n");
    {
        Lock lock(c.lock);
        c.stop = true;
        c.workerWake.notify_all();
    }
    c.worker.Join();
    DataPortLog("WinUSB: CloseDeviceWin32() Asynchronous read worker thread has ended.\n");
    c.link.reset();
    TheClosingDevices().Remove(c.instance);
    connection.reset();
    DataPortLog("WinUSB: WinUsbAsyncCloseThread() Asynchronous close thread exiting...\n");
}

}  // namespace

PDataPortWinUsb::PDataPortWinUsb(uint32_t flags) : PDataPort(flags) {}

PDataPortWinUsb::~PDataPortWinUsb() {
    ClosePort();
}

std::string& PDataPortWinUsb::GetIdentifier(std::string& identifier) const {
    identifier = Format("winusb://VID_%04X&PID_%04X", vendorId_, productId_);
    identifier += Format("&DevIntGuid_%s", guidText_.c_str());
    if (!instance_.empty())
        identifier += Format("&DevInst:[%s]", instance_.c_str());
    return identifier;
}

bool PDataPortWinUsb::OpenPort(const std::string& guidText, int32_t vendorId, int32_t productId,
                               const std::string& instance) {
    ClosePort();
    DataPortLog(
        "PDataPortWinUsb::OpenPort() strDeviceInterfaceGuid = %s VendorId = 0x%04X ProductId = 0x%04X "
        "strInstance = %s",
        guidText.c_str(), static_cast<unsigned>(vendorId), static_cast<unsigned>(productId),
        instance.c_str());
    TheClosingDevices().WaitForRelease(instance, kCloseWaitMs);
    UsbBulkDevice opened;
    std::unique_ptr<PUsbBulkLink> link = OpenUsbBulkLink(guidText, vendorId, productId, instance, &opened);
    if (!link)
        return false;
    return Attach(std::move(link), opened.vendorId, opened.productId, opened.instance, guidText);
}

bool PDataPortWinUsb::Attach(std::unique_ptr<PUsbBulkLink> link, uint32_t vendorId, uint32_t productId,
                             const std::string& instance, const std::string& guidText) {
    ClosePort();
    ClearLinkLost();
    auto connection = std::make_shared<WinUsbConnection>();
    connection->link = std::move(link);
    connection->instance = instance;
    connection->readsInCaller = connection->link->ReadsInCaller();
    if (!connection->readsInCaller &&
        !connection->worker.Start([connection] { WinUsbAsyncReadWorkerThread(connection); })) {
        DataPortLog("WinUSB: Attach() Failed to start the asynchronous read worker thread.\n");
        RecordThreadStartFailure();
        return false;
    }
    connection_ = std::move(connection);
    vendorId_ = vendorId;
    productId_ = productId;
    instance_ = instance;
    guidText_ = guidText;
    return true;
}

void PDataPortWinUsb::ClosePort() {
    if (connection_ && connection_->readsInCaller) {
        // Nothing runs beside the caller: the device is released here and now.
        connection_.reset();
    } else if (connection_) {
        TheClosingDevices().Add(connection_->instance);
        std::shared_ptr<WinUsbConnection> connection = std::move(connection_);
        if (!StartDetachedThread([connection]() mutable { WinUsbAsyncCloseThread(std::move(connection)); })) {
            // No thread for the close (none may start during the unload, or the system refused
            // one): it is done here, which waits for the worker to end except during the unload.
            DataPortLog("WinUSB: ClosePort() Failed to start the asynchronous close thread, closing here.\n");
            WinUsbAsyncCloseThread(std::move(connection));
        }
        connection_.reset();
        platform::SleepFor(10);
    }
    vendorId_ = 0;
    productId_ = 0;
    instance_.clear();
    guidText_.clear();
}

bool PDataPortWinUsb::Read(uint8_t* buffer, uint32_t capacity, uint32_t* received, uint32_t timeoutMs) {
    if (!connection_ || LinkLost())
        return false;
    // Held for the call: a close meanwhile releases the device only after it.
    const std::shared_ptr<WinUsbConnection> connection = connection_;
    WinUsbConnection& c = *connection;
    if (c.readsInCaller) {
        if (ReadInCaller(c, buffer, capacity, received, timeoutMs))
            return true;
        Lock lock(c.lock);
        if (c.gone)
            MarkLinkLost(kDisconnected);
        return false;
    }
    PStopwatch stopwatch;
    stopwatch.Start();
    Lock lock(c.lock);
    for (;;) {
        const size_t got = c.readBuffer.Take(buffer, capacity);
        if (got > 0) {
            *received = static_cast<uint32_t>(got);
            c.workerWake.notify_all();  // the consumed event
            return true;
        }
        if (c.gone) {
            MarkLinkLost(kDisconnected);
            return false;
        }
        const uint32_t remaining = stopwatch.Remaining(timeoutMs);
        if (remaining == 0)
            return false;
        c.dataAvailable.wait_for(lock, Ms(remaining));
    }
}

bool PDataPortWinUsb::Write(const uint8_t* buffer, uint32_t length) {
    return WritePipeWithTimeout(buffer, length, kWinUsbWriteTimeoutMs);
}

bool PDataPortWinUsb::WritePipeWithTimeout(const uint8_t* buffer, uint32_t length, uint32_t timeoutMs) {
    if (!connection_ || LinkLost())
        return false;
    // Held for the call: a close meanwhile releases the device only after it.
    const std::shared_ptr<WinUsbConnection> connection = connection_;
    WinUsbConnection& c = *connection;
    const bool large = length >= kWinUsbLargeWrite;
    if (large) {
        Lock lock(c.lock);
        c.largeWritePending = true;
        c.paused = false;
        c.link->CancelRead();
        c.workerWake.notify_all();
        c.workerPaused.wait_for(lock, Ms(kPauseWaitMs), [&] { return c.paused || c.gone; });
    }
    const UsbTransfer result = c.link->WriteOut(buffer, length, std::max(timeoutMs, kLowestWriteTimeoutMs));
    if (large) {
        Lock lock(c.lock);
        c.largeWritePending = false;
        c.workerWake.notify_all();
    }
    if (result == UsbTransfer::Gone)
        MarkLinkLost(kDisconnected);
    return result == UsbTransfer::Done;
}

bool PDataPortWinUsb::Flush() {
    if (connection_) {
        Lock lock(connection_->lock);
        connection_->readBuffer.Clear();
        connection_->workerWake.notify_all();
    }
    return true;
}

bool DetectValidDataPortsWin32(int32_t vendorId, int32_t productId, const std::string& guidText,
                               bool includeGuid, std::vector<std::string>* identifiers) {
    DataPortLog("PDataPortWinUsb::DetectValidDataPortsWin32() VID: %04X PID: %04X GUID: %s",
                static_cast<unsigned>(vendorId), static_cast<unsigned>(productId), guidText.c_str());
    return DetectUsbBulkDevices(vendorId, productId, guidText, includeGuid, identifiers);
}

}  // namespace qlq
