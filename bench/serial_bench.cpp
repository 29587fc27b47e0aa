// One READ_VBATT round trip through the library over the serial port (a q4sim pseudo-terminal,
// com://ttyNAME) and over TCP to the same simulator, so that the ratio is what the serial line
// costs a call.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>

#include "bench_devices.h"

namespace qlq {
namespace {

void ReadVBattOver(benchmark::State& state, bool serial) {
    const std::string link = "ttyQ4bench" + std::to_string(getpid());
    Q4SimProcess sim;
    const ::testing::AssertionResult started = sim.Start({"--pty", "/dev/" + link});
    if (!started) {
        state.SkipWithError(started.message());
        return;
    }
    std::string port = serial ? "com://" + link : sim.TcpDataPort();
    unsigned long deviceId = 0;
    if (Library().PassThruOpen(&port[0], &deviceId) != STATUS_NOERROR) {
        state.SkipWithError(("PassThruOpen(" + port + ") failed").c_str());
        return;
    }
    unsigned long millivolts = 0;
    for (auto _ : state) {
        if (Library().PassThruIoctl(deviceId, READ_VBATT, nullptr, &millivolts) != STATUS_NOERROR) {
            state.SkipWithError("READ_VBATT failed");
            break;
        }
        benchmark::DoNotOptimize(millivolts);
    }
    Library().PassThruClose(deviceId);
}

void ReadVBattPty(benchmark::State& state) {
    ReadVBattOver(state, true);
}
void ReadVBattTcp(benchmark::State& state) {
    ReadVBattOver(state, false);
}

BENCHMARK(ReadVBattPty)->Name("Serial/ReadVBatt/pty")->UseRealTime();
BENCHMARK(ReadVBattTcp)->Name("Serial/ReadVBatt/tcp")->UseRealTime();

}  // namespace
}  // namespace qlq
