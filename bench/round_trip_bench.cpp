// One READ_VBATT round trip: through the library's PassThruIoctl, and the identical request from the
// raw client. The ratio of the two times is what the library adds to a call.
#include <benchmark/benchmark.h>

#include "bench_devices.h"
#include "foundation/byte_order.h"

namespace qlq {
namespace {

void ReadVBattLibrary(benchmark::State& state) {
    LibraryDevice device;
    std::string error;
    if (!device.Start({}, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    unsigned long millivolts = 0;
    for (auto _ : state) {
        if (Library().PassThruIoctl(device.deviceId(), READ_VBATT, nullptr, &millivolts) != STATUS_NOERROR) {
            state.SkipWithError("READ_VBATT failed");
            break;
        }
        benchmark::DoNotOptimize(millivolts);
    }
}

void ReadVBattRaw(benchmark::State& state) {
    RawDevice device;
    std::string error;
    if (!device.Start({}, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<uint8_t> request;
    AppendBE32(request, device.client().deviceId());
    AppendBE32(request, READ_VBATT);
    uint32_t millivolts = 0;
    for (auto _ : state) {
        if (!device.client().Call(kCmdPassThruIoctl, request, &millivolts)) {
            state.SkipWithError("READ_VBATT failed");
            break;
        }
        benchmark::DoNotOptimize(millivolts);
    }
}

BENCHMARK(ReadVBattLibrary)->Name("ReadVBatt/library")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(ReadVBattRaw)->Name("ReadVBatt/raw")->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qlq
