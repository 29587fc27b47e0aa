/*
 * Makes the CAN frames that the benchmarks send and packs them into write requests. One template
 * fills both record types, so the two sides send equal frames. Packing exists twice: through the
 * library's own flattening code, and by hand from the application's records for use in timed
 * loops. Both fill a request until the next message would exceed the size limit and keep a running
 * message count in its header, so a change to the layout has to be made in both.
 */
#include "bench_messages.h"

#include "foundation/byte_order.h"
#include "foundation/pfile.h"
#include "foundation/trace_sink.h"
#include "j2534/flatten.h"

namespace qlq {

namespace {

// The limit includes the 16-byte header, which leaves 5,004 bytes for messages.
constexpr size_t kMaxWriteRequestSize = 5020;

// The benchmark's frames in either record type: identifier 0x123, a running counter and its complement.
template <typename Record>
std::vector<Record> MakeCanFrames(uint32_t count) {
    std::vector<Record> frames(count);
    for (uint32_t i = 0; i < count; ++i) {
        Record& f = frames[i];
        f.ProtocolID = CAN;
        f.DataSize = 12;
        // Data holds the identifier in its first 4 bytes, so DataSize is 12 for 8 data bytes.
        // Frame 1 carries 00 00 00 01 FF FF FF FE after the identifier.
        WriteBE32(f.Data, 0x123);
        WriteBE32(f.Data + 4, i);
        WriteBE32(f.Data + 8, ~i);
    }
    return frames;
}

}  // namespace

std::vector<PassThruMsg> CanFrames(uint32_t count) {
    return MakeCanFrames<PassThruMsg>(count);
}

std::vector<PASSTHRU_MSG> CanRecords(uint32_t count) {
    return MakeCanFrames<PASSTHRU_MSG>(count);
}

std::vector<std::vector<uint8_t>> WriteRequests(uint32_t channelId, const std::vector<PassThruMsg>& frames) {
    std::vector<std::vector<uint8_t>> requests;
    const PTraceSink quiet;
    PFileMemoryBuffer flattened;
    flattened.OpenFifo();
    for (const PassThruMsg& frame : frames) {
        // Emptying the buffer makes GetSize report this frame alone, and a frame is never split
        // between requests.
        flattened.Clear();
        FlattenPassThruMsgStructureToEndOfMemoryBuffer(flattened, frame, kFlattenTypeVariable, quiet);
        uint64_t size = 0;
        flattened.GetSize(&size);
        if (requests.empty() || requests.back().size() + size > kMaxWriteRequestSize) {
            requests.emplace_back();
            for (uint32_t word : {channelId, 0u, 0u, 0u}) AppendBE32(requests.back(), word);
        }
        std::vector<uint8_t>& request = requests.back();
        request.insert(request.end(), flattened.GetData(), flattened.GetData() + size);
        // The second header word starts at 0 and counts the messages appended so far.
        WriteBE32(request.data() + 4, ReadBE32(request.data() + 4) + 1);
    }
    return requests;
}

void FlattenWriteRequests(uint32_t channelId, const PASSTHRU_MSG* records, size_t count,
                          std::vector<std::vector<uint8_t>>& requests) {
    // Number of requests filled in this call; requests[used - 1] is the one being filled. Entries
    // beyond it are left from an earlier call and are reused.
    size_t used = 0;
    std::vector<uint8_t> message;
    message.reserve(kFlattenMaxSize);
    for (size_t m = 0; m < count; ++m) {
        const PASSTHRU_MSG& r = records[m];
        // Byte 0 is the type; bytes 1 to 4 are bit masks, one for each field width in bytes.
        message.assign(5, 0);
        message[0] = kFlattenTypeVariable;
        const unsigned long fields[] = {r.ProtocolID, r.RxStatus, r.TxFlags,
                                        r.Timestamp,  r.DataSize, r.ExtraDataIndex};
        for (int f = 0; f < 6; ++f) {
            // Zero fields are left out. For a benchmark frame, ProtocolID 5 and DataSize 12 take
            // one byte each and set bits 0 and 4, so message[1] becomes 0x11 and the message is 5
            // + 2 + 12 = 19 bytes long. 263 of them fit into a request: 16 + 263 * 19 = 5,013.
            if (fields[f] == 0)
                continue;
            const size_t width = MinimalWidth(uint32_t(fields[f]));
            AppendBE(message, uint32_t(fields[f]), width);
            message[width] = uint8_t(message[width] | (1u << f));
        }
        message.insert(message.end(), r.Data, r.Data + r.DataSize);
        if (used == 0 || requests[used - 1].size() + message.size() > kMaxWriteRequestSize) {
            if (used == requests.size())
                requests.emplace_back();
            std::vector<uint8_t>& fresh = requests[used++];
            // clear keeps the capacity, so repeated calls of the same size need no new allocation
            // here.
            fresh.clear();
            for (uint32_t word : {channelId, 0u, 0u, 0u}) AppendBE32(fresh, word);
        }
        std::vector<uint8_t>& request = requests[used - 1];
        request.insert(request.end(), message.begin(), message.end());
        WriteBE32(request.data() + 4, ReadBE32(request.data() + 4) + 1);
    }
    // Drops requests left over from a longer earlier call; with count 0 the result is empty.
    requests.resize(used);
}

}  // namespace qlq
