/*
 * Brings the library and the raw client, each on a simulator process of its own, into the same CAN
 * state so that their timings can be compared. Both sides start the simulator, open the device and
 * connect at one baud rate, and can then add loopback and a pass-all filter. One does this with
 * J2534 calls, the other by laying out the request bytes itself. Failures come back as false with
 * a text, except that a library that will not load ends the process. Two readings of process
 * memory complete the set.
 */
#include "bench_devices.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "foundation/byte_order.h"
#include "foundation/pfile.h"
#include "foundation/trace_sink.h"
#include "j2534/flatten.h"

namespace qlq {

namespace {

constexpr uint32_t kCanBaud = 500000;

std::string Why(const ::testing::AssertionResult& result) {
    return result.message();
}

// Mask and pattern 0: every identifier passes.
PASSTHRU_MSG PassAllMessage() {
    // The braces zero Data, and DataSize 4 covers just the identifier bytes. For 0x123 the test is
    // 0x123 & 0 = 0, which equals the pattern.
    PASSTHRU_MSG msg{};
    msg.ProtocolID = CAN;
    msg.DataSize = 4;
    return msg;
}

}  // namespace

const PassThruFunctions& Library() {
    // The static initializer runs once, on the first call. Without the library no benchmark can go
    // on, so a failed load exits here instead of handing an error to each caller.
    static std::unique_ptr<PassThruLibrary> library = [] {
        std::string error;
        auto loaded = PassThruLibrary::Load(QLQ432_LIBRARY_PATH, &error);
        if (!loaded) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::exit(1);
        }
        return loaded;
    }();
    return library->api();
}

LibraryDevice::~LibraryDevice() {
    Close();
}

void LibraryDevice::Close() {
    // The flag lets the destructor follow an explicit Close without closing twice. The destructor
    // body runs before sim_ is destroyed, so the simulator is still there to answer.
    if (open_)
        Library().PassThruClose(deviceId_);
    open_ = false;
}

bool LibraryDevice::Start(const std::vector<std::string>& simArgs, std::string* error) {
    const ::testing::AssertionResult started = sim_.Start(simArgs);
    if (!started) {
        *error = Why(started);
        return false;
    }
    port_ = sim_.TcpDataPort();
    return Open(error);
}

bool LibraryDevice::StartOverFakeUsb(const std::vector<std::string>& simArgs, std::string* error) {
    const ::testing::AssertionResult started = sim_.Start(simArgs);
    if (!started) {
        *error = Why(started);
        return false;
    }
    // The entry carries the address of the simulator just started, so it can be set only now, and
    // before Open. Its 1-4 matches port_, and the last argument replaces a value left by an
    // earlier device.
    setenv("QLQ_FAKE_USB_DEVICES", ("3A5C:0002:1-4:" + sim_.address() + ":1302").c_str(), 1);
    port_ = "usb://1-4";
    return Open(error);
}

bool LibraryDevice::Open(std::string* error) {
    // PassThruOpen takes a writable char pointer, so it gets a copy and port_ stays intact for a
    // later reopening. Open does not look at open_: call Close first.
    std::string port = port_;
    const long status = Library().PassThruOpen(&port[0], &deviceId_);
    if (status != STATUS_NOERROR) {
        *error = "PassThruOpen failed with " + std::to_string(status);
        return false;
    }
    open_ = true;
    return true;
}

bool LibraryDevice::ConnectCan(bool loopbackEverything, std::string* error) {
    const PassThruFunctions& api = Library();
    if (api.PassThruConnect(deviceId_, CAN, 0, kCanBaud, &channelId_) != STATUS_NOERROR) {
        *error = "PassThruConnect failed";
        return false;
    }
    if (!loopbackEverything)
        return true;
    // A J2534 channel without a filter delivers no received messages, so loopback alone would
    // leave nothing to read.
    SCONFIG loopback{LOOPBACK, 1};
    SCONFIG_LIST list{1, &loopback};
    PASSTHRU_MSG mask = PassAllMessage(), pattern = PassAllMessage();
    unsigned long filterId = 0;
    if (api.PassThruIoctl(channelId_, SET_CONFIG, &list, nullptr) != STATUS_NOERROR ||
        api.PassThruStartMsgFilter(channelId_, PASS_FILTER, &mask, &pattern, nullptr, &filterId) !=
            STATUS_NOERROR) {
        *error = "loopback or pass filter refused";
        return false;
    }
    return true;
}

bool RawDevice::Start(const std::vector<std::string>& simArgs, std::string* error) {
    const ::testing::AssertionResult started = sim_.Start(simArgs);
    if (!started) {
        *error = Why(started);
        return false;
    }
    return client_.Open(sim_.address(), kQ4SimPort, error);
}

bool RawDevice::ConnectCan(bool loopbackEverything, std::string* error) {
    std::vector<uint8_t> connect;
    // These are the arguments of PassThruConnect in order, as big-endian words; 500000 goes out as
    // 00 07 A1 20. The casts give the braced list a single element type.
    for (uint32_t word : {client_.deviceId(), uint32_t(CAN), 0u, kCanBaud}) AppendBE32(connect, word);
    if (!client_.Call(kCmdPassThruConnect, connect, &channelId_)) {
        *error = "PASS_THRU_CONNECT failed";
        return false;
    }
    if (!loopbackEverything)
        return true;
    std::vector<uint8_t> setConfig;
    // Same content as the SCONFIG_LIST of the library side: one parameter, LOOPBACK, with value 1.
    for (uint32_t word : {channelId_, uint32_t(SET_CONFIG), 1u, uint32_t(LOOPBACK), 1u})
        AppendBE32(setConfig, word);
    PFileMemoryBuffer filter;
    filter.OpenFifo();
    std::vector<uint8_t> head;
    AppendBE32(head, channelId_);
    AppendBE32(head, PASS_FILTER);
    uint32_t written = 0;
    PassThruMsg passAll;
    passAll.ProtocolID = CAN;
    passAll.DataSize = 4;
    const PTraceSink quiet;
    // The order matters: channel and filter type first, then the mask, then the pattern. Both
    // messages are the same pass-all one, hence the repeated call.
    filter.Write(head.data(), uint32_t(head.size()), &written);
    FlattenPassThruMsgStructureToEndOfMemoryBuffer(filter, passAll, kFlattenTypeFull, quiet);
    FlattenPassThruMsgStructureToEndOfMemoryBuffer(filter, passAll, kFlattenTypeFull, quiet);
    uint64_t size = 0;
    filter.GetSize(&size);
    const std::vector<uint8_t> startFilter(filter.GetData(), filter.GetData() + size);
    if (!client_.Call(kCmdPassThruIoctl, setConfig) ||
        !client_.Call(kCmdPassThruStartMsgFilter, startFilter)) {
        *error = "loopback or pass filter refused";
        return false;
    }
    return true;
}

uint64_t CurrentRss() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        // The second number of statm is the resident size in pages, so 2,500 pages of 4,096 bytes
        // give 10,240,000. A failed read gives 0.
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return uint64_t(resident) * uint64_t(sysconf(_SC_PAGESIZE));
}

uint64_t PeakRss() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in kilobytes. It is a high-water mark for the life of the process
    // and does not fall when memory is freed.
    return uint64_t(usage.ru_maxrss) * 1024;
}

}  // namespace qlq
