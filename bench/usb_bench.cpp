// The WinUSB port's cost against TCP: a READ_VBATT round trip and a 10,000-frame write through the
// library, once over TCP and once over the WinUSB port on the test's own libusb, which carries the
// bulk pipes to q4sim over TCP itself, so the difference is what the port adds. The round trip
// counts the whole process's CPU (a thread of the port's own would be seen), and an idle device's
// CPU is measured over seconds of nothing.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <thread>

#include "bench_devices.h"

namespace qlq {
namespace {

const std::vector<std::string> kSimArgs = {"--no-bus-timing", "--tx-queue", "20000"};

bool StartOver(bool usb, LibraryDevice& device, benchmark::State& state) {
    std::string error;
    const bool ok = usb ? device.StartOverFakeUsb(kSimArgs, &error) : device.Start(kSimArgs, &error);
    if (!ok)
        state.SkipWithError(error.c_str());
    return ok;
}

void ReadVBatt(benchmark::State& state, bool usb) {
    LibraryDevice device;
    if (!StartOver(usb, device, state))
        return;
    unsigned long millivolts = 0;
    for (auto _ : state) {
        if (Library().PassThruIoctl(device.deviceId(), READ_VBATT, nullptr, &millivolts) != STATUS_NOERROR) {
            state.SkipWithError("READ_VBATT failed");
            break;
        }
    }
}

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The process's CPU while a device sits open and unused, per 10 s.
void Idle(benchmark::State& state, bool usb) {
    LibraryDevice device;
    if (!StartOver(usb, device, state))
        return;
    constexpr auto kIdle = std::chrono::seconds(2);
    double cpu = 0;
    for (auto _ : state) {
        const double before = ProcessCpuSeconds();
        std::this_thread::sleep_for(kIdle);
        cpu += ProcessCpuSeconds() - before;
    }
    state.counters["idle_cpu_ms_per_10s"] = cpu * 1e3 / (double(state.iterations()) * 2.0 / 10.0);
}

void WriteCan10k(benchmark::State& state, bool usb) {
    LibraryDevice device;
    std::string error;
    if (!StartOver(usb, device, state))
        return;
    if (!device.ConnectCan(false, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<PASSTHRU_MSG> records = CanRecords(10000);
    for (auto _ : state) {
        unsigned long count = records.size();
        if (Library().PassThruWriteMsgs(device.channelId(), records.data(), &count, 0) != STATUS_NOERROR ||
            count != records.size()) {
            state.SkipWithError("PassThruWriteMsgs failed");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 10000);
}

BENCHMARK_CAPTURE(ReadVBatt, tcp, false)
    ->Name("UsbVsTcp/ReadVBatt/tcp")
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(ReadVBatt, usb, true)
    ->Name("UsbVsTcp/ReadVBatt/usb")
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(Idle, tcp, false)->Name("UsbVsTcp/Idle/tcp")->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(Idle, usb, true)->Name("UsbVsTcp/Idle/usb")->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(WriteCan10k, tcp, false)->Name("UsbVsTcp/WriteCan10k/tcp")->UseRealTime();
BENCHMARK_CAPTURE(WriteCan10k, usb, true)->Name("UsbVsTcp/WriteCan10k/usb")->UseRealTime();

}  // namespace
}  // namespace qlq
