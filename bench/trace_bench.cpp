// What the trace costs a call, measured in one process so that both sides see the same machine: rounds
// of READ_VBATT round trips, each round a block through the library with tracing off, a block with
// tracing on and every flag (the device closed and opened again, since PassThruOpen reads the trace
// settings), and a block from the raw client. Reports the medians over the rounds of the wall-clock
// and calling-thread CPU ratios, and the heap allocations per call of each side.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "bench_devices.h"
#include "foundation/byte_order.h"

namespace {

std::atomic<uint64_t> g_allocations{0};

}  // namespace

// Counts every allocation of the process, the library's included (it calls the program's operator new).
__attribute__((noinline)) void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept {
    std::free(p);
}
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace qlq {
namespace {

constexpr int kRounds = 15;
constexpr int kCallsPerBlock = 2000;

void SetTracing(bool on) {
    if (on) {
        setenv("OVJ2534_DEBUG", "1", 1);
        setenv("OVJ2534_DEBUGFLAGS", "0x1F70", 1);
    } else {
        unsetenv("OVJ2534_DEBUG");
    }
}

// The trace files go to a directory of the benchmark's own, removed afterwards.
class TraceDirectory {
  public:
    TraceDirectory() {
        char dir[] = "/tmp/qlq_trace_bench_XXXXXX";
        if (mkdtemp(dir))
            dir_ = dir;
        setenv("TMPDIR", dir_.c_str(), 1);
        unsetenv("OVJ2534_DEBUGFILE");
    }
    ~TraceDirectory() {
        SetTracing(false);
        unsetenv("OVJ2534_DEBUGFLAGS");
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

  private:
    std::string dir_ = "/tmp";
};

struct Block {
    double wallNs = 0;
    double cpuNs = 0;
    double allocations = 0;
};

double CpuNs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

double ThreadCpuNs() {
    return CpuNs(CLOCK_THREAD_CPUTIME_ID);
}

// The CPU of the process's other threads (the trace writer's above all; the simulator is a process of
// its own).
double OtherThreadsCpuNs() {
    return CpuNs(CLOCK_PROCESS_CPUTIME_ID) - ThreadCpuNs();
}

// Times kCallsPerBlock calls of `call`; false when one fails.
template <typename Call>
bool TimeBlock(Call call, Block* block) {
    const uint64_t allocations = g_allocations.load();
    const double cpu = ThreadCpuNs();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCallsPerBlock; ++i)
        if (!call())
            return false;
    block->wallNs =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    block->cpuNs = ThreadCpuNs() - cpu;
    block->allocations = double(g_allocations.load() - allocations) / kCallsPerBlock;
    return true;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void ReadVBattTraceRounds(benchmark::State& state) {
    TraceDirectory directory;
    SetTracing(false);
    LibraryDevice device;
    RawDevice raw;
    std::string error;
    if (!device.Start({}, &error) || !raw.Start({}, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    unsigned long millivolts = 0;
    auto libraryCall = [&] {
        return Library().PassThruIoctl(device.deviceId(), READ_VBATT, nullptr, &millivolts) == STATUS_NOERROR;
    };
    std::vector<uint8_t> request;
    AppendBE32(request, raw.client().deviceId());
    AppendBE32(request, READ_VBATT);
    auto rawCall = [&] { return raw.client().Call(kCmdPassThruIoctl, request); };

    std::vector<double> onOffWall, onOffCpu, offRawWall, offRawCpu, onAllocs, offAllocs, offUs, onUs,
        writerUs;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            Block off, on, direct;
            // The other threads' CPU runs to the close, which writes the rest of the trace; the
            // untraced block's share is what they cost anyway.
            double others = OtherThreadsCpuNs();
            bool ok = TimeBlock(libraryCall, &off);
            device.Close();
            const double offOthersNs = OtherThreadsCpuNs() - others;
            SetTracing(true);
            ok = ok && device.Open(&error);
            others = OtherThreadsCpuNs();
            ok = ok && TimeBlock(libraryCall, &on);
            device.Close();
            const double onOthersNs = OtherThreadsCpuNs() - others;
            SetTracing(false);
            ok = ok && device.Open(&error) && TimeBlock(rawCall, &direct);
            if (!ok) {
                state.SkipWithError(("READ_VBATT failed " + error).c_str());
                return;
            }
            onOffWall.push_back(on.wallNs / off.wallNs);
            onOffCpu.push_back(on.cpuNs / off.cpuNs);
            offRawWall.push_back(off.wallNs / direct.wallNs);
            offRawCpu.push_back(off.cpuNs / direct.cpuNs);
            onAllocs.push_back(on.allocations);
            offAllocs.push_back(off.allocations);
            offUs.push_back(off.wallNs / kCallsPerBlock / 1e3);
            onUs.push_back(on.wallNs / kCallsPerBlock / 1e3);
            writerUs.push_back((onOthersNs - offOthersNs) / kCallsPerBlock / 1e3);
        }
    }
    state.counters["on_off_wall"] = Median(onOffWall);
    state.counters["on_off_cpu"] = Median(onOffCpu);
    state.counters["on_off_wall_min"] = *std::min_element(onOffWall.begin(), onOffWall.end());
    state.counters["on_off_wall_max"] = *std::max_element(onOffWall.begin(), onOffWall.end());
    state.counters["off_raw_wall"] = Median(offRawWall);
    state.counters["off_raw_cpu"] = Median(offRawCpu);
    state.counters["on_allocs_per_call"] = Median(onAllocs);
    state.counters["off_allocs_per_call"] = Median(offAllocs);
    state.counters["off_us"] = Median(offUs);
    state.counters["on_us"] = Median(onUs);
    state.counters["writer_us"] = Median(writerUs);
    state.counters["writer_us_min"] = *std::min_element(writerUs.begin(), writerUs.end());
    state.counters["writer_us_max"] = *std::max_element(writerUs.begin(), writerUs.end());
}

BENCHMARK(ReadVBattTraceRounds)->Name("Trace/ReadVBatt/rounds")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qlq
