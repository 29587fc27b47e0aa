// PassThruWriteMsgs of 10,000 8-byte CAN frames with the simulated bus taking no time, against the same
// request bytes written by the raw client: frames per second, and the share of raw throughput kept.
#include <benchmark/benchmark.h>

#include "bench_devices.h"
#include "foundation/byte_order.h"

namespace qlq {
namespace {

constexpr uint32_t kFrames = 10000;
// The transmit queue size is twice the burst of 10,000 frames; no receive queue size is given
// because nothing is looped back here.
const std::vector<std::string> kSimArgs = {"--no-bus-timing", "--tx-queue", "20000"};

void WriteCanLibrary(benchmark::State& state) {
    LibraryDevice device;
    std::string error;
    // Passing false connects the channel without loopback or a filter, so the run measures writing
    // alone.
    if (!device.Start(kSimArgs, &error) || !device.ConnectCan(false, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<PASSTHRU_MSG> records = ToApplicationRecords(CanFrames(kFrames));
    for (auto _ : state) {
        // count is both input and result, so it must be reset before each call.
        unsigned long count = kFrames;
        const long status = Library().PassThruWriteMsgs(device.channelId(), records.data(), &count, 0);
        // A short write fails the run even with a good status, since the items figure below
        // assumes 10,000 frames per iteration.
        if (status != STATUS_NOERROR || count != kFrames) {
            state.SkipWithError(
                ("PassThruWriteMsgs: status " + std::to_string(status) + ", wrote " + std::to_string(count))
                    .c_str());
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

void WriteCanRaw(benchmark::State& state) {
    RawDevice device;
    std::string error;
    if (!device.Start(kSimArgs, &error) || !device.ConnectCan(false, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::vector<std::vector<uint8_t>> requests = WriteRequests(device.channelId(), CanFrames(kFrames));
    for (auto _ : state) {
        for (const std::vector<uint8_t>& request : requests) {
            uint32_t written = 0;
            // Bytes 4 to 7 of the request hold the message count that WriteRequests stored, and
            // the device must report the same number as written.
            if (!device.client().Call(kCmdPassThruWriteMsgs, request, &written) ||
                written != ReadBE32(request.data() + 4)) {
                state.SkipWithError("PASS_THRU_WRITE_MSGS failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

BENCHMARK(WriteCanLibrary)->Name("WriteCan10k/library")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(WriteCanRaw)->Name("WriteCan10k/raw")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qlq
