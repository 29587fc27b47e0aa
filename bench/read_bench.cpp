// Reading 10,000 CAN frames that the simulator loops back, in reads of up to 256 messages: through
// PassThruReadMsgs into the application's records, and with the raw client sending the same requests
// and unflattening the answers into records of its own (the library's internal record). Writing the
// frames (to fill the device's receive queue) is not timed.
#include <benchmark/benchmark.h>

#include "bench_devices.h"
#include "foundation/byte_order.h"
#include "foundation/trace_sink.h"
#include "j2534/flatten.h"

namespace qlq {
namespace {

constexpr uint32_t kFrames = 10000;
// With 10,000 frames, full batches mean 39 reads of 256 and a last one of 16.
constexpr uint32_t kReadBatch = 256;
constexpr uint32_t kReadTimeoutMs = 1000;
// Both queue sizes exceed the 10,000 frames of one iteration, as the whole burst is written before
// the first read.
const std::vector<std::string> kSimArgs = {"--no-bus-timing", "--tx-queue", "20000", "--rx-queue", "20000"};

void ReadCanLibrary(benchmark::State& state) {
    LibraryDevice device;
    std::string error;
    if (!device.Start(kSimArgs, &error) || !device.ConnectCan(true, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const PassThruFunctions& api = Library();
    std::vector<PASSTHRU_MSG> frames = CanRecords(kFrames);
    std::vector<PASSTHRU_MSG> received(kReadBatch);
    for (auto _ : state) {
        state.PauseTiming();
        unsigned long count = kFrames;
        const long written = api.PassThruWriteMsgs(device.channelId(), frames.data(), &count, 0);
        state.ResumeTiming();
        if (written != STATUS_NOERROR) {
            state.SkipWithError("PassThruWriteMsgs failed");
            break;
        }
        uint32_t got = 0;
        while (got < kFrames) {
            unsigned long n = std::min(kReadBatch, kFrames - got);
            const long status = api.PassThruReadMsgs(device.channelId(), received.data(), &n, kReadTimeoutMs);
            if ((status != STATUS_NOERROR && status != ERR_TIMEOUT) || n == 0) {
                state.SkipWithError(("PassThruReadMsgs: status " + std::to_string(status)).c_str());
                return;
            }
            got += uint32_t(n);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

// The messages of one READ_MSGS answer unflattened into `out`; the count, or -1 when the answer is not a
// good one. The request ends with the 0x01 byte that revisions from 3 carry; the answer's form is the
// device's choice, and q4sim answers in the counted form (status, count, messages) unless started with
// --read-response-type 1, so that is the form parsed here.
int Unflatten(const CommandPacket& answer, std::vector<PassThruMsg>& out) {
    const std::vector<uint8_t>& d = answer.Data;
    // The fixed part is 9 bytes: a type byte, the status word at offset 1 and the message count at
    // offset 5.
    if (d.size() < 9 || d[0] != 0)
        return -1;
    const uint32_t status = ReadBE32(d.data() + 1);
    const uint32_t count = ReadBE32(d.data() + 5);
    if ((status != STATUS_NOERROR && status != ERR_TIMEOUT) || count > out.size())
        return -1;
    const PTraceSink quiet;
    size_t pos = 9;
    // pos goes in as the start of a message and comes back as its end, so each message is read
    // where the last one stopped.
    for (uint32_t i = 0; i < count; ++i)
        if (!UnflattenPassThruMsgStructureFromProtocolCommand(d.data(), d.size(), out[i],
                                                              kPassThruMsgDataSize, pos, pos, quiet))
            return -1;
    return int(count);
}

void ReadCanRaw(benchmark::State& state) {
    RawDevice device;
    std::string error;
    if (!device.Start(kSimArgs, &error) || !device.ConnectCan(true, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    RawClient& client = device.client();
    // Flattened once, outside the loop; the same requests serve every iteration.
    const std::vector<std::vector<uint8_t>> writes = WriteRequests(device.channelId(), CanFrames(kFrames));
    std::vector<PassThruMsg> received(kReadBatch);
    for (auto _ : state) {
        state.PauseTiming();
        for (const std::vector<uint8_t>& request : writes) client.Call(kCmdPassThruWriteMsgs, request);
        state.ResumeTiming();
        uint32_t got = 0;
        while (got < kFrames) {
            std::vector<uint8_t> request;
            for (uint32_t word :
                 {device.channelId(), std::min(kReadBatch, kFrames - got), kReadTimeoutMs, 0u})
                AppendBE32(request, word);
            // This single byte follows the four words, making the request 17 bytes long.
            request.push_back(0x01);
            const CommandPacket* answer = client.Exchange(kCmdPassThruReadMsgs, request);
            const int n = answer == nullptr ? -1 : Unflatten(*answer, received);
            // Covers a lost connection, a malformed answer and an empty one, so got rises on each
            // pass that continues.
            if (n <= 0) {
                state.SkipWithError("PASS_THRU_READ_MSGS failed");
                return;
            }
            got += uint32_t(n);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

// Wall-clock time is used because much of the work happens in the simulator's process and in
// waiting on the socket, which this process's CPU time would leave out.
BENCHMARK(ReadCanLibrary)->Name("ReadCan10k/library")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ReadCanRaw)->Name("ReadCan10k/raw")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qlq
