// The WinUSB port's buffering and worker protocol over a scripted bulk link: what the device sends
// reaches Read whatever the pipe reads looked like, the 256 KiB cap pushes back, a large write
// pauses the queued read, a removed device ends the link, and closing never waits for the worker.
#include "dataport/winusb_port.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "dataport/open_failure.h"
#include "dataport/platform/detached_thread.h"
#include "dataport/platform/usb_bulk_link.h"

namespace qlq {
namespace {

using namespace std::chrono_literals;

// A device behind a queued read: bytes the test pushes complete the read; a cancel aborts it.
struct ScriptedDevice {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::vector<uint8_t>> incoming;  // each entry completes one pipe read
    bool flood = false;                         // every read completes at once with floodSize bytes
    uint32_t floodSize = kWinUsbPipeReadSize;
    bool readsInCaller = false;  // the link reads in the caller, as libusb's does
    int failures = 0;            // reads still to fail as Failed, the device staying
    std::set<std::thread::id> readerThreads;
    bool cancel = false;
    bool gone = false;
    bool readQueued = false;
    int cancelsToMiss = 0;  // cancels that come just before the worker queues its read
    int reads = 0;          // completed pipe reads
    int readsDuringLargeWrite = 0;
    bool largeWriteRunning = false;
    std::vector<uint32_t> writeTimeouts;
    std::vector<uint8_t> written;
    std::chrono::milliseconds abortDelay{0};
    bool holdAbort = false;  // the worker's abort at its exit waits until the test lets it go

    void Push(std::vector<uint8_t> bytes) {
        std::lock_guard<std::mutex> g(lock);
        incoming.push_back(std::move(bytes));
        changed.notify_all();
    }
};

class ScriptedLink : public PUsbBulkLink {
  public:
    explicit ScriptedLink(std::shared_ptr<ScriptedDevice> device) : device_(std::move(device)) {}

    UsbTransfer ReadIn(uint8_t* buffer, uint32_t capacity, uint32_t* received, uint32_t timeoutMs) override {
        ScriptedDevice& d = *device_;
        std::unique_lock<std::mutex> g(d.lock);
        d.readerThreads.insert(std::this_thread::get_id());
        if (d.failures > 0) {
            --d.failures;
            *received = 0;
            return UsbTransfer::Failed;
        }
        d.readQueued = true;
        if (d.largeWriteRunning)
            ++d.readsDuringLargeWrite;
        d.changed.wait_for(g, std::chrono::milliseconds(timeoutMs),
                           [&] { return d.gone || d.cancel || d.flood || !d.incoming.empty(); });
        *received = 0;
        if (d.gone) {
            d.readQueued = false;
            return UsbTransfer::Gone;
        }
        if (d.cancel) {
            d.cancel = false;
            d.readQueued = false;
            return UsbTransfer::Aborted;
        }
        if (d.flood) {
            *received = std::min(capacity, d.floodSize);
        } else if (!d.incoming.empty()) {
            std::vector<uint8_t>& next = d.incoming.front();
            *received = static_cast<uint32_t>(std::min<size_t>(capacity, next.size()));
            std::copy(next.begin(), next.begin() + *received, buffer);
            d.incoming.pop_front();
        } else {
            return UsbTransfer::TimedOut;
        }
        d.readQueued = false;
        ++d.reads;
        return UsbTransfer::Done;
    }
    bool ReadsInCaller() const override { return device_->readsInCaller; }
    bool ReadQueued() const override {
        std::lock_guard<std::mutex> g(device_->lock);
        return device_->readQueued;
    }
    void CancelRead() override {
        std::lock_guard<std::mutex> g(device_->lock);
        if (device_->cancelsToMiss > 0) {
            --device_->cancelsToMiss;
            return;
        }
        if (device_->readQueued)
            device_->cancel = true;
        device_->changed.notify_all();
    }
    bool AbortQueuedRead(uint32_t) override {
        std::this_thread::sleep_for(device_->abortDelay);
        std::unique_lock<std::mutex> g(device_->lock);
        device_->changed.wait(g, [&] { return !device_->holdAbort; });
        device_->readQueued = false;
        return true;
    }
    UsbTransfer WriteOut(const uint8_t* buffer, uint32_t length, uint32_t timeoutMs) override {
        ScriptedDevice& d = *device_;
        {
            std::lock_guard<std::mutex> g(d.lock);
            if (d.gone)
                return UsbTransfer::Gone;
            d.writeTimeouts.push_back(timeoutMs);
            d.largeWriteRunning = length >= kWinUsbLargeWrite;
            d.readsDuringLargeWrite = 0;
        }
        if (length >= kWinUsbLargeWrite)
            std::this_thread::sleep_for(150ms);  // long enough for the worker to have queued a read
        std::lock_guard<std::mutex> g(d.lock);
        d.largeWriteRunning = false;
        d.written.insert(d.written.end(), buffer, buffer + length);
        return UsbTransfer::Done;
    }
    unsigned long LastError() const override { return 0; }

  private:
    std::shared_ptr<ScriptedDevice> device_;
};

// Collects the data port log from every thread.
struct LogLines {
    std::mutex lock;
    std::vector<std::string> lines;
    bool Has(const std::string& line) {
        std::lock_guard<std::mutex> g(lock);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    static void Collect(void* user, std::string_view line) {
        auto* self = static_cast<LogLines*>(user);
        std::lock_guard<std::mutex> g(self->lock);
        self->lines.emplace_back(line);
    }
};

class WinUsbPortTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetDataPortLogCallback(&LogLines::Collect, &log_);
        device_ = std::make_shared<ScriptedDevice>();
        port_ = std::make_unique<PDataPortWinUsb>(0);
        port_->Attach(std::make_unique<ScriptedLink>(device_), 0x3A5C, 0x0002, "1-4", "{guid}");
    }
    void TearDown() override {
        port_.reset();
        WaitForDetachedThreads(5000);
        SetDataPortLogCallback(nullptr, nullptr);
    }

    uint64_t Drain() {
        std::vector<uint8_t> buffer(1 << 20);
        uint64_t total = 0;
        uint32_t got = 0;
        while (port_->Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &got, 0)) total += got;
        return total;
    }

    LogLines log_;
    std::shared_ptr<ScriptedDevice> device_;
    std::unique_ptr<PDataPortWinUsb> port_;
};

TEST_F(WinUsbPortTest, ReadCollectsSeveralPipeReadsAndHonoursCapacity) {
    uint8_t buffer[16];
    uint32_t got = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(port_->Read(buffer, sizeof(buffer), &got, 0));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 40ms);

    device_->Push({1, 2, 3});
    device_->Push({4, 5});
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(port_->Read(buffer, 4, &got, 0));
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    ASSERT_TRUE(port_->Read(buffer, sizeof(buffer), &got, 0));
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(buffer[0], 5);

    // A waiting Read returns as soon as bytes arrive.
    std::thread late([&] {
        std::this_thread::sleep_for(50ms);
        device_->Push({9});
    });
    ASSERT_TRUE(port_->Read(buffer, sizeof(buffer), &got, 2000));
    late.join();
    EXPECT_EQ(buffer[0], 9);
    EXPECT_EQ(port_->GetPortType(), DATAPORT_TYPE_WINUSB);
    std::string id;
    EXPECT_EQ(port_->GetIdentifier(id), "winusb://VID_3A5C&PID_0002&DevIntGuid_{guid}&DevInst:[1-4]");
}

TEST_F(WinUsbPortTest, FlushDiscardsBufferedBytesAndTheNextReadWaitsForNewOnes) {
    device_->Push({1, 2, 3});
    std::this_thread::sleep_for(100ms);
    port_->Flush();
    uint8_t buffer[8];
    uint32_t got = 0;
    EXPECT_FALSE(port_->Read(buffer, sizeof(buffer), &got, 60));
    device_->Push({7});
    ASSERT_TRUE(port_->Read(buffer, sizeof(buffer), &got, 2000));
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(buffer[0], 7);
}

TEST_F(WinUsbPortTest, AFloodingDeviceIsNotReadPastTheCapUntilReadConsumes) {
    {
        std::lock_guard<std::mutex> g(device_->lock);
        device_->flood = true;
        device_->changed.notify_all();
    }
    std::this_thread::sleep_for(300ms);
    int readsAtCap;
    {
        std::lock_guard<std::mutex> g(device_->lock);
        readsAtCap = device_->reads;
    }
    // The worker stops once 256 KiB are waiting: four 64 KiB reads.
    EXPECT_EQ(readsAtCap, 4);
    std::this_thread::sleep_for(200ms);
    {
        std::lock_guard<std::mutex> g(device_->lock);
        EXPECT_EQ(device_->reads, readsAtCap);
        device_->flood = false;
    }
    EXPECT_EQ(Drain(), 4u * kWinUsbPipeReadSize);
    {
        std::lock_guard<std::mutex> g(device_->lock);
        device_->flood = true;
    }
    std::this_thread::sleep_for(200ms);
    std::lock_guard<std::mutex> g(device_->lock);
    EXPECT_GT(device_->reads, readsAtCap);
}

// Pipe reads that come short of 64 KiB still leave the buffer at or below its cap: a read is queued
// only while a whole one fits.
TEST_F(WinUsbPortTest, ShortPipeReadsNeverFillTheBufferPastTheCap) {
    {
        std::lock_guard<std::mutex> g(device_->lock);
        device_->floodSize = kWinUsbPipeReadSize - 1;
        device_->flood = true;
        device_->changed.notify_all();
    }
    std::this_thread::sleep_for(300ms);
    {
        std::lock_guard<std::mutex> g(device_->lock);
        device_->flood = false;
    }
    const uint64_t buffered = Drain();
    EXPECT_LE(buffered, kWinUsbReadBufferCap);
    EXPECT_GT(buffered, kWinUsbReadBufferCap - kWinUsbPipeReadSize);
}

TEST_F(WinUsbPortTest, ALargeWritePausesTheQueuedReadAndReadingResumesAfterIt) {
    std::this_thread::sleep_for(60ms);  // a read is queued now
    std::vector<uint8_t> image(2 * 1024 * 1024, 0x5A);
    ASSERT_TRUE(port_->Write(image.data(), static_cast<uint32_t>(image.size())));
    EXPECT_TRUE(
        log_.Has("WinUSB: WinUsb_ReadPipe() aborted [bLargeWritePending = 1]. Success = 0 GetLastError() = "
                 "995 LengthTransferred = 0 BufferLength = 65536."));
    {
        std::lock_guard<std::mutex> g(device_->lock);
        EXPECT_EQ(device_->readsDuringLargeWrite, 0);
        EXPECT_EQ(device_->written.size(), image.size());
    }
    device_->Push({0x42});
    uint8_t byte = 0;
    ASSERT_TRUE(port_->ReadByte(&byte, 2000));
    EXPECT_EQ(byte, 0x42);
}

// The large write's cancel can come while the worker is about to queue its read and so find nothing
// to cancel; the worker then ends that read itself rather than keep it queued through the write.
TEST_F(WinUsbPortTest, ALargeWriteWhoseCancelMissedTheReadStillRunsWithoutOne) {
    {
        std::lock_guard<std::mutex> g(device_->lock);
        device_->cancelsToMiss = 1;
    }
    std::this_thread::sleep_for(60ms);
    std::vector<uint8_t> image(kWinUsbLargeWrite, 0x5A);
    ASSERT_TRUE(port_->Write(image.data(), static_cast<uint32_t>(image.size())));
    std::lock_guard<std::mutex> g(device_->lock);
    EXPECT_EQ(device_->cancelsToMiss, 0);
    EXPECT_EQ(device_->readsDuringLargeWrite, 0);
    EXPECT_EQ(device_->written.size(), image.size());
}

TEST_F(WinUsbPortTest, WriteTimeOutsBelowTheFloorAreRaisedTo50Ms) {
    const uint8_t bytes[] = {1, 2, 3};
    ASSERT_TRUE(port_->WritePipeWithTimeout(bytes, 3, 10));
    ASSERT_TRUE(port_->Write(bytes, 3));
    std::lock_guard<std::mutex> g(device_->lock);
    EXPECT_EQ(device_->writeTimeouts, (std::vector<uint32_t>{50, kWinUsbWriteTimeoutMs}));
}

TEST_F(WinUsbPortTest, ARemovedDeviceEndsTheLinkAtOnce) {
    {
        std::lock_guard<std::mutex> g(device_->lock);
        device_->gone = true;
        device_->changed.notify_all();
    }
    uint8_t buffer[8];
    uint32_t got = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(port_->Read(buffer, sizeof(buffer), &got, 5000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_TRUE(port_->LinkLost());
    EXPECT_EQ(port_->LinkLostReason(), "The USB device was disconnected.");
    EXPECT_FALSE(port_->Write(buffer, 1));
}

TEST_F(WinUsbPortTest, CloseReturnsAtOnceWhileTheWorkerIsStillAbortingItsRead) {
    device_->abortDelay = 500ms;
    std::this_thread::sleep_for(60ms);
    const auto start = std::chrono::steady_clock::now();
    port_.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
    WaitForDetachedThreads(5000);
    EXPECT_TRUE(log_.Has("WinUSB: WinUsbAsyncReadWorkerThread() Queued read aborted."));
    EXPECT_TRUE(log_.Has("WinUSB: WinUsbAsyncCloseThread() Asynchronous close thread exiting..."));
}

// An open waits for the release of a device closed just before only where it may reach that device.
TEST_F(WinUsbPortTest, AnOpenWaitsOnlyForTheCloseOfADeviceItMayReach) {
    {
        std::lock_guard<std::mutex> g(device_->lock);
        device_->holdAbort = true;
    }
    std::this_thread::sleep_for(60ms);  // a read is queued now
    port_->ClosePort();                 // the close of 1-4 stays in its abort
    PDataPortWinUsb other(0);
    const auto start = std::chrono::steady_clock::now();
    // No such device: what counts is that the open does not wait out the close of 1-4.
    EXPECT_FALSE(other.OpenPort("{guid}", 0x3A5C, 0x0002, "2-1"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);

    std::thread release([&] {
        std::this_thread::sleep_for(100ms);
        std::lock_guard<std::mutex> g(device_->lock);
        device_->holdAbort = false;
        device_->changed.notify_all();
    });
    EXPECT_FALSE(other.OpenPort("{guid}", 0x3A5C, 0x0002, "1-4"));
    release.join();
    EXPECT_TRUE(log_.Has("WinUSB: CloseDeviceWin32() Asynchronous read worker thread has ended."));
}

// Over a link that reads in the caller (libusb): no worker, each pipe read in the thread of Read, a
// failed read on a device still there retried within the same call, a removed device the end.
class WinUsbCallerReadTest : public WinUsbPortTest {
  protected:
    void SetUp() override {
        WinUsbPortTest::SetUp();
        device_->readsInCaller = true;
        port_->Attach(std::make_unique<ScriptedLink>(device_), 0x3A5C, 0x0002, "1-4", "{guid}");
        WaitForDetachedThreads(5000);  // the worker of the first attach has gone
        std::lock_guard<std::mutex> g(device_->lock);
        device_->readerThreads.clear();
    }
};

TEST_F(WinUsbCallerReadTest, ReadsRunInTheCallersThreadAndAFailedReadIsRetried) {
    {
        std::lock_guard<std::mutex> g(device_->lock);
        device_->failures = 2;
    }
    uint8_t buffer[16];
    uint32_t got = 0;
    EXPECT_FALSE(port_->Read(buffer, sizeof(buffer), &got, 0));
    std::thread late([&] {
        std::this_thread::sleep_for(100ms);
        device_->Push({1, 2, 3});
    });
    ASSERT_TRUE(port_->Read(buffer, 2, &got, 5000));
    late.join();
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + got), (std::vector<uint8_t>{1, 2}));
    // The rest of that pipe read waits in m_ReadBuffer.
    ASSERT_TRUE(port_->Read(buffer, sizeof(buffer), &got, 0));
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + got), (std::vector<uint8_t>{3}));
    EXPECT_FALSE(port_->LinkLost());
    std::lock_guard<std::mutex> g(device_->lock);
    EXPECT_EQ(device_->failures, 0);
    EXPECT_EQ(device_->readerThreads, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST_F(WinUsbCallerReadTest, ARemovedDeviceEndsTheLinkAndCloseIsImmediate) {
    {
        std::lock_guard<std::mutex> g(device_->lock);
        device_->gone = true;
        device_->changed.notify_all();
    }
    uint8_t buffer[8];
    uint32_t got = 0;
    EXPECT_FALSE(port_->Read(buffer, sizeof(buffer), &got, 5000));
    EXPECT_EQ(port_->LinkLostReason(), "The USB device was disconnected.");
    std::weak_ptr<ScriptedDevice> watched = device_;
    device_.reset();
    port_->ClosePort();
    // Closing released the link, and with it the device, before it returned.
    EXPECT_TRUE(watched.expired());
}

#ifndef _WIN32
// Under a process limit (ulimit -u) no thread can be started: the close is done on the calling
// thread and an open fails with its cause; neither may end the process through std::terminate.
// In a child, so that the limit binds only there; forked with no other thread running, so that
// the child inherits no lock a thread held.
TEST(WinUsbPortWithoutThreads, CloseRunsHereAndAttachFails) {
    LogLines log;
    SetDataPortLogCallback(&LogLines::Collect, &log);
    const auto device = std::make_shared<ScriptedDevice>();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Root is not bound by the limit, so the child becomes a user with no other process. The
        // port opens before the limit binds.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(10);
        PDataPortWinUsb port(0);
        if (!port.Attach(std::make_unique<ScriptedLink>(device), 0x3A5C, 0x0002, "1-4", "{guid}"))
            _exit(11);
        const rlimit none{0, 0};
        if (setrlimit(RLIMIT_NPROC, &none) != 0)
            _exit(12);
        if (StartDetachedThread([] {}))
            _exit(13);  // the limit does not bind here: nothing to show
        port.ClosePort();
        if (!log.Has("WinUSB: WinUsbAsyncCloseThread() Asynchronous close thread exiting..."))
            _exit(14);
        ClearDataPortOpenFailure();
        ClearThreadStartFailure();
        if (port.Attach(std::make_unique<ScriptedLink>(device), 0x3A5C, 0x0002, "1-4", "{guid}"))
            _exit(15);
        if (!ThreadStartFailed() || DataPortOpenFailure() != "no thread could be started")
            _exit(16);
        uint8_t byte = 0;
        uint32_t got = 0;
        _exit(port.Read(&byte, 1, &got, 0) || port.Write(&byte, 1) ? 17 : 0);
    }
    SetDataPortLogCallback(nullptr, nullptr);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A child forked while a close thread of its parent runs has a copy of its entry but not the
// thread: the child's unload must not wait for it (it never ends there) nor join it.
TEST(DetachedThreads, AForkedChildDoesNotWaitForItsParentsThreads) {
    std::mutex lock;
    std::condition_variable changed;
    bool release = false;
    ASSERT_TRUE(StartDetachedThread([&] {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return release; });
    }));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const auto start = std::chrono::steady_clock::now();
        WaitForDetachedThreads(5000);
        _exit(std::chrono::steady_clock::now() - start < 2s ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    {
        std::lock_guard<std::mutex> guard(lock);
        release = true;
        changed.notify_all();
    }
    WaitForDetachedThreads(5000);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child waited for a thread it does not have";
}
#endif

}  // namespace
}  // namespace qlq
