// PassThruWriteMsgs of N 8-byte CAN frames (N = 1 ... 10,000) with the simulated bus taking no time,
// against two raw twins that send the same request bytes: one flattens the application's records
// inside its timed loop, as any client must, the other sends requests built once before timing (the
// cost of the wire alone). Frames per second, CPU time per message, and in processes of their own
// the peak resident set of one 10,000-message write and what stays resident after it.
#include <benchmark/benchmark.h>

#include "bench_devices.h"
#include "foundation/byte_order.h"

namespace qlq {
namespace {

// The transmit queue size is twice the burst of 10,000 frames; no receive queue size is given
// because nothing is looped back here.
const std::vector<std::string> kSimArgs = {"--no-bus-timing", "--tx-queue", "20000"};

// Starts the device's simulator and connects a CAN channel; false (the benchmark skipped) on failure.
template <typename Device>
bool StartCan(Device& device, benchmark::State& state) {
    std::string error;
    if (device.Start(kSimArgs, &error) && device.ConnectCan(false, &error))
        return true;
    state.SkipWithError(error.c_str());
    return false;
}

bool SendAll(RawDevice& device, const std::vector<std::vector<uint8_t>>& requests) {
    for (const std::vector<uint8_t>& request : requests) {
        uint32_t written = 0;
        if (!device.client().Call(kCmdPassThruWriteMsgs, request, &written) ||
            written != ReadBE32(request.data() + 4))
            return false;
    }
    return true;
}

bool LibraryWrite(benchmark::State& state, LibraryDevice& device, std::vector<PASSTHRU_MSG>& records) {
    unsigned long count = records.size();
    const long status = Library().PassThruWriteMsgs(device.channelId(), records.data(), &count, 0);
    if (status == STATUS_NOERROR && count == records.size())
        return true;
    state.SkipWithError(
        ("PassThruWriteMsgs: status " + std::to_string(status) + ", wrote " + std::to_string(count)).c_str());
    return false;
}

void WriteCanLibrary(benchmark::State& state) {
    const uint32_t frames = uint32_t(state.range(0));
    LibraryDevice device;
    if (!StartCan(device, state))
        return;
    std::vector<PASSTHRU_MSG> records = CanRecords(frames);
    for (auto _ : state)
        if (!LibraryWrite(state, device, records))
            break;
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
}

// Flattens inside the loop; the bytes are checked once against the library's own flattening.
void WriteCanRawFlattening(benchmark::State& state) {
    const uint32_t frames = uint32_t(state.range(0));
    RawDevice device;
    if (!StartCan(device, state))
        return;
    const std::vector<PassThruMsg> canFrames = CanFrames(frames);
    const std::vector<PASSTHRU_MSG> records = CanRecords(frames);
    std::vector<std::vector<uint8_t>> requests;
    FlattenWriteRequests(device.channelId(), records.data(), records.size(), requests);
    if (requests != WriteRequests(device.channelId(), canFrames)) {
        state.SkipWithError("the twin's requests differ from the library's flattening");
        return;
    }
    for (auto _ : state) {
        FlattenWriteRequests(device.channelId(), records.data(), records.size(), requests);
        if (!SendAll(device, requests)) {
            state.SkipWithError("PASS_THRU_WRITE_MSGS failed");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
}

void WriteCanRawPrebuilt(benchmark::State& state) {
    const uint32_t frames = uint32_t(state.range(0));
    RawDevice device;
    if (!StartCan(device, state))
        return;
    const std::vector<std::vector<uint8_t>> requests = WriteRequests(device.channelId(), CanFrames(frames));
    for (auto _ : state) {
        if (!SendAll(device, requests)) {
            state.SkipWithError("PASS_THRU_WRITE_MSGS failed");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
}

constexpr uint32_t kRssFrames = 10000;

void ReportRss(benchmark::State& state, uint64_t beforeCall) {
    state.counters["peak_rss_mb"] = double(PeakRss()) / 1e6;
    state.counters["kept_mb"] = (double(CurrentRss()) - double(beforeCall)) / 1e6;
}

// One write per process (scripts/bench runs each alone), so the peak is that call's.
void WriteRssLibrary(benchmark::State& state) {
    LibraryDevice device;
    if (!StartCan(device, state))
        return;
    std::vector<PASSTHRU_MSG> records = CanRecords(kRssFrames);
    const uint64_t before = CurrentRss();
    for (auto _ : state)
        if (!LibraryWrite(state, device, records))
            return;
    ReportRss(state, before);
}

void WriteRssRaw(benchmark::State& state) {
    RawDevice device;
    if (!StartCan(device, state))
        return;
    const std::vector<PASSTHRU_MSG> records = CanRecords(kRssFrames);
    const uint64_t before = CurrentRss();
    for (auto _ : state) {
        std::vector<std::vector<uint8_t>> requests;
        FlattenWriteRequests(device.channelId(), records.data(), records.size(), requests);
        if (!SendAll(device, requests)) {
            state.SkipWithError("PASS_THRU_WRITE_MSGS failed");
            return;
        }
    }
    ReportRss(state, before);
}

void FrameCounts(benchmark::internal::Benchmark* b) {
    for (int n : {1, 10, 100, 1000, 10000}) b->Arg(n);
    b->UseRealTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK(WriteCanLibrary)->Name("WriteCan/library")->Apply(FrameCounts);
BENCHMARK(WriteCanRawFlattening)->Name("WriteCan/raw_flattening")->Apply(FrameCounts);
BENCHMARK(WriteCanRawPrebuilt)->Name("WriteCan/raw_prebuilt")->Apply(FrameCounts);
BENCHMARK(WriteRssLibrary)->Name("WriteRss/library")->Iterations(1);
BENCHMARK(WriteRssRaw)->Name("WriteRss/raw")->Iterations(1);

}  // namespace
}  // namespace qlq
