// The WinUSB port's cost against TCP: a READ_VBATT round trip and a 10,000-frame write through the
// library, once over TCP and once over the WinUSB port on the test's own libusb, which carries the
// bulk pipes to q4sim over TCP itself, so the difference is what the port and its worker add.
#include <benchmark/benchmark.h>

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

BENCHMARK_CAPTURE(ReadVBatt, tcp, false)->Name("UsbVsTcp/ReadVBatt/tcp")->UseRealTime();
BENCHMARK_CAPTURE(ReadVBatt, usb, true)->Name("UsbVsTcp/ReadVBatt/usb")->UseRealTime();
BENCHMARK_CAPTURE(WriteCan10k, tcp, false)->Name("UsbVsTcp/WriteCan10k/tcp")->UseRealTime();
BENCHMARK_CAPTURE(WriteCan10k, usb, true)->Name("UsbVsTcp/WriteCan10k/usb")->UseRealTime();

}  // namespace
}  // namespace qlq
