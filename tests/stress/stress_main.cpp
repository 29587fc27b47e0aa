// Stress of the library's locking: 16 threads call ReadVersion, READ_VBATT, WriteMsgs and ReadMsgs on
// four open devices while one thread closes and reopens them, one after another, and one switches
// tracing by opening and closing a fifth device. The round runs once with tracing off and once with
// it on (a trace file in the temporary directory). Every call must return one of the statuses a
// call on a device that may just have been closed can give; anything else, a hang past the bound
// or a crash fails the run. Built for Linux (run under the thread sanitizer by scripts/test) and for
// Windows (qlq432.dll under Wine).
//
//   stress LIBRARY SECONDS DATAPORT1 ... DATAPORT5
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/passthru_library.h"
#include "qlq432/j2534.h"

namespace {

using Clock = std::chrono::steady_clock;

// Drives one loaded library from many threads and tallies the statuses it returns. main runs two
// rounds, each with a new Stress object: Run opens the four slots, starts the workers, Reopener
// and TraceSwitcher, joins them and closes the slots. Workers take their IDs from the shared slots
// without a lock, so a call can meet a device that Reopener has just closed. An unexpected status,
// or a failed open or close, makes the exit status 1.
constexpr int kWorkers = 16;
// The slots use ports 0 to 3 and TraceSwitcher the port at index kDevices, hence five data ports
// on the command line.
constexpr int kDevices = 4;

// What one slot holds: the device and channel of the current open (0 while closed). Packed into one
// word so that a worker sees a consistent pair.
struct Slot {
    std::atomic<uint64_t> ids{0};
};

// Shared by all threads of a round, so Add takes the lock. main reads the fields without it, which
// is sound only because Run has joined the threads by then.
struct Counts {
    std::mutex lock;
    std::map<std::string, uint64_t> byCallAndStatus;
    uint64_t calls = 0;
    uint64_t unexpected = 0;

    void Add(const char* call, long status, bool expected) {
        std::lock_guard<std::mutex> hold(lock);
        ++calls;
        char key[96];
        // An expected success of PassThruClose is counted under "PassThruClose 0x00"; the suffix
        // gives an unexpected status a key of its own.
        std::snprintf(key, sizeof key, "%s 0x%02lx%s", call, static_cast<unsigned long>(status),
                      expected ? "" : " UNEXPECTED");
        ++byCallAndStatus[key];
        if (!expected)
            ++unexpected;
    }
};

// The statuses of a call that may meet a device or channel closed under it.
bool Stale(long status) {
    return status == ERR_INVALID_DEVICE_ID || status == ERR_INVALID_CHANNEL_ID || status == ERR_DEVICE_NOT_CONNECTED;
}

class Stress {
  public:
    // Keeps a reference to the library's function table, so the library must outlive this object.
    Stress(const qlq::PassThruLibrary& library, std::vector<std::string> ports, Clock::time_point end)
        : api_(library.api()), ports_(std::move(ports)), end_(end) {}

    bool Run() {
        // All slots are open before the first thread starts, so a failed open can end the round
        // with nothing to join.
        for (int i = 0; i < kDevices; ++i)
            if (!OpenSlot(i))
                return false;
        std::vector<std::thread> threads;
        for (int i = 0; i < kWorkers; ++i) threads.emplace_back([this, i] { Worker(i); });
        threads.emplace_back([this] { Reopener(); });
        threads.emplace_back([this] { TraceSwitcher(); });
        for (std::thread& t : threads) t.join();
        // This must follow the join: a running Reopener could fill a slot again after it was
        // emptied here.
        for (int i = 0; i < kDevices; ++i) CloseSlot(i);
        return failures_ == 0;
    }

    Counts counts;

  private:
    bool Running() const { return Clock::now() < end_; }

    bool OpenSlot(int i) {
        unsigned long device = 0;
        long status = api_.PassThruOpen(const_cast<char*>(ports_[i].c_str()), &device);
        counts.Add("PassThruOpen", status, status == STATUS_NOERROR);
        if (status != STATUS_NOERROR)
            return Fail("PassThruOpen", ports_[i], status);
        unsigned long channel = 0;
        status = api_.PassThruConnect(device, CAN, 0, 500000, &channel);
        counts.Add("PassThruConnect", status, status == STATUS_NOERROR);
        if (status != STATUS_NOERROR)
            return Fail("PassThruConnect", ports_[i], status);
        // Stored only after both calls have succeeded, so no worker sees a device without its
        // channel. Device 3 with channel 7 becomes 0x0000000300000007. The cast comes before the
        // shift because unsigned long has 32 bits on Windows.
        slots_[i].ids = (static_cast<uint64_t>(device) << 32) | (channel & 0xFFFFFFFFu);
        return true;
    }

    void CloseSlot(int i) {
        // The slot is emptied before the close, so workers that load it from now on get 0, while
        // one that loaded the pair earlier may still be using it.
        const uint64_t ids = slots_[i].ids.exchange(0);
        if (ids == 0)
            return;
        // The channel has not been disconnected, so the close meets a device with an open channel.
        const long status = api_.PassThruClose(static_cast<unsigned long>(ids >> 32));
        counts.Add("PassThruClose", status, status == STATUS_NOERROR);
        if (status != STATUS_NOERROR)
            Fail("PassThruClose", ports_[i], status);
    }

    bool Fail(const char* call, const std::string& port, long status) {
        char text[80] = "";
        api_.PassThruGetLastError(text);
        std::fprintf(stderr, "stress: %s on %s gave 0x%02lx: %s\n", call, port.c_str(),
                     static_cast<unsigned long>(status), text);
        ++failures_;
        return false;
    }

    void Worker(int index) {
        unsigned n = static_cast<unsigned>(index);
        while (Running()) {
            // A single load gives two IDs from the same open. A closed slot gives 0 for both and
            // the call is made all the same, which is one reason why the statuses in Stale are
            // accepted.
            const uint64_t ids = slots_[n % kDevices].ids.load();
            const auto device = static_cast<unsigned long>(ids >> 32);
            const auto channel = static_cast<unsigned long>(ids & 0xFFFFFFFFu);
            long status = 0;
            switch (n++ % 4) {
                case 0: {
                    char firmware[80], dll[80], api[80];
                    status = api_.PassThruReadVersion(device, firmware, dll, api);
                    counts.Add("PassThruReadVersion", status, status == STATUS_NOERROR || Stale(status));
                    break;
                }
                case 1: {
                    unsigned long voltage = 0;
                    status = api_.PassThruIoctl(device, READ_VBATT, nullptr, &voltage);
                    counts.Add("READ_VBATT", status, status == STATUS_NOERROR || Stale(status));
                    break;
                }
                case 2: {
                    PASSTHRU_MSG msg;
                    std::memset(&msg, 0, sizeof msg);
                    msg.ProtocolID = CAN;
                    msg.DataSize = 12;
                    // Four bytes of CAN ID, 0x7DF, and eight of data make the 12; the initializer
                    // leaves the last five bytes zero.
                    const unsigned char frame[12] = {0x00, 0x00, 0x07, 0xDF, 0x02, 0x01, 0x00};
                    std::memcpy(msg.Data, frame, sizeof frame);
                    unsigned long count = 1;
                    status = api_.PassThruWriteMsgs(channel, &msg, &count, 100);
                    counts.Add("PassThruWriteMsgs", status, status == STATUS_NOERROR || Stale(status));
                    break;
                }
                default: {
                    PASSTHRU_MSG msgs[4];
                    unsigned long count = 4;
                    // With a timeout of 0 the call does not wait for messages, so ERR_BUFFER_EMPTY
                    // is a normal result here and is accepted for no other call.
                    status = api_.PassThruReadMsgs(channel, msgs, &count, 0);
                    counts.Add("PassThruReadMsgs", status,
                               status == STATUS_NOERROR || status == ERR_BUFFER_EMPTY || Stale(status));
                    break;
                }
            }
        }
    }

    void Reopener() {
        for (int i = 0; Running(); i = (i + 1) % kDevices) {
            CloseSlot(i);
            // If the reopen fails, this thread ends and the workers go on until the end time; the
            // failure counted by OpenSlot makes Run return false.
            if (!OpenSlot(i))
                return;
            // With 20 ms after each of the four slots, a given slot stays open for at least about
            // 80 ms before its next turn.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Every open reads the trace switches and every close stops tracing, for every device.
    void TraceSwitcher() {
        const std::string& port = ports_[kDevices];
        while (Running()) {
            unsigned long device = 0;
            long status = api_.PassThruOpen(const_cast<char*>(port.c_str()), &device);
            counts.Add("PassThruOpen(trace)", status, status == STATUS_NOERROR);
            if (status != STATUS_NOERROR) {
                Fail("PassThruOpen", port, status);
                return;
            }
            status = api_.PassThruClose(device);
            counts.Add("PassThruClose(trace)", status, status == STATUS_NOERROR);
        }
    }

    const qlq::PassThruFunctions& api_;
    std::vector<std::string> ports_;
    Clock::time_point end_;
    std::array<Slot, kDevices> slots_;
    // Atomic because Reopener and TraceSwitcher can report failures at the same time.
    std::atomic<int> failures_{0};
};

void SetVariable(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

std::string TempDirectory() {
    for (const char* name : {"TMPDIR", "TEMP", "TMP"})
        if (const char* dir = std::getenv(name); dir != nullptr && *dir != 0)
            return dir;
#ifdef _WIN32
    return ".";
#else
    return "/tmp";
#endif
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 + kDevices + 1) {
        std::fprintf(stderr, "usage: %s LIBRARY SECONDS DATAPORT1 ... DATAPORT%d\n", argv[0], kDevices + 1);
        return 2;
    }
    std::string error;
    std::unique_ptr<qlq::PassThruLibrary> library = qlq::PassThruLibrary::Load(argv[1], &error);
    if (!library) {
        std::fprintf(stderr, "stress: %s\n", error.c_str());
        return 1;
    }
    const double seconds = std::atof(argv[2]);
    const std::vector<std::string> ports(argv + 3, argv + argc);
    const std::string traceFile = TempDirectory() + "/qlq432-stress-" + std::to_string(std::rand()) + ".trace";
    bool ok = true;
    uint64_t total = 0;
    for (bool tracing : {false, true}) {
        // Set while none of the round's threads is running, because changing the environment is
        // not thread-safe against other threads that read it.
        SetVariable("OVJ2534_DEBUG", tracing ? "ON" : "");
        SetVariable("OVJ2534_DEBUGFILE", tracing ? traceFile : "");
        // Each of the two rounds gets half of SECONDS: 10 gives 5000 ms. The time starts before
        // the slots are opened, so the opens use up part of it.
        const auto end = Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 500));
        Stress stress(*library, ports, end);
        const bool passed = stress.Run();
        std::printf("tracing %s: %llu calls, %llu unexpected statuses%s\n", tracing ? "on" : "off",
                    static_cast<unsigned long long>(stress.counts.calls),
                    static_cast<unsigned long long>(stress.counts.unexpected), passed ? "" : ", FAILED");
        for (const auto& [key, n] : stress.counts.byCallAndStatus)
            std::printf("  %-40s %llu\n", key.c_str(), static_cast<unsigned long long>(n));
        total += stress.counts.calls;
        // passed covers failed opens and closes, while the unexpected count also covers the
        // workers' calls. A failed first round does not stop the second, but the result stays
        // false.
        ok = ok && passed && stress.counts.unexpected == 0;
    }
    std::remove(traceFile.c_str());
    std::printf("stress: %llu calls, %s\n", static_cast<unsigned long long>(total), ok ? "passed" : "FAILED");
    return ok ? 0 : 1;
}
