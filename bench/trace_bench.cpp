// What the trace costs a call: the same READ_VBATT round trip through the library with tracing off
// and with tracing on and every flag, against a q4sim of its own. The traced run reports its time
// per call as a ratio to the untraced one; both report the heap allocations per call, which with
// tracing off are the call's own (no trace line is formatted).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "bench_devices.h"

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

double g_untraced_ns_per_call = 0;

// Tracing switched by the environment that PassThruOpen reads; the trace files go to a directory
// of the benchmark's own, removed afterwards.
class TraceEnvironment {
  public:
    explicit TraceEnvironment(bool on) {
        char dir[] = "/tmp/qlq_trace_bench_XXXXXX";
        if (mkdtemp(dir))
            dir_ = dir;
        setenv("TMPDIR", dir_.c_str(), 1);
        if (on) {
            setenv("OVJ2534_DEBUG", "1", 1);
            setenv("OVJ2534_DEBUGFLAGS", "0x1F70", 1);
        } else {
            unsetenv("OVJ2534_DEBUG");
        }
        unsetenv("OVJ2534_DEBUGFILE");
    }
    ~TraceEnvironment() {
        unsetenv("OVJ2534_DEBUG");
        unsetenv("OVJ2534_DEBUGFLAGS");
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

  private:
    std::string dir_ = "/tmp";
};

void ReadVBatt(benchmark::State& state, bool traced) {
    TraceEnvironment environment(traced);
    LibraryDevice device;
    std::string error;
    if (!device.Start({}, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    unsigned long millivolts = 0;
    const uint64_t allocations_before = g_allocations.load();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (Library().PassThruIoctl(device.deviceId(), READ_VBATT, nullptr, &millivolts) != STATUS_NOERROR) {
            state.SkipWithError("READ_VBATT failed");
            return;
        }
        benchmark::DoNotOptimize(millivolts);
    }
    const double calls = static_cast<double>(state.iterations());
    const double ns_per_call =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / calls;
    state.counters["allocs_per_call"] =
        static_cast<double>(g_allocations.load() - allocations_before) / calls;
    if (!traced)
        g_untraced_ns_per_call = ns_per_call;
    else if (g_untraced_ns_per_call > 0)
        state.counters["ratio_to_untraced"] = ns_per_call / g_untraced_ns_per_call;
}

void ReadVBattUntraced(benchmark::State& state) {
    ReadVBatt(state, false);
}
void ReadVBattTracedAllFlags(benchmark::State& state) {
    ReadVBatt(state, true);
}

// Registered in this order so that the traced run finds the untraced time.
BENCHMARK(ReadVBattUntraced)->Name("Trace/ReadVBatt/off")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(ReadVBattTracedAllFlags)
    ->Name("Trace/ReadVBatt/on_all_flags")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qlq
