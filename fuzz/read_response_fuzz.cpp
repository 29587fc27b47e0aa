// libFuzzer target for the read answer's parsers: the first input byte picks the protocol revision
// (bit 7: revision 4, else 2) and the caller's room (the low six bits); the rest is the answer.
// Each answer is parsed twice, into the library's records and into the application's, and both
// must agree, results and records alike. No record past the room is ever written, and a good answer
// fills what its count and the room allow.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/app_records.h"
#include "j2534/read_response.h"

namespace {

constexpr uint32_t kMaxRoom = 63;
constexpr uint32_t kGuard = 0xA5A5A5A5;

bool Same(const qlq::ReadResponse& a, const qlq::ReadResponse& b) {
    return a.fault == b.fault && a.type == b.type && a.status == b.status && a.numMsgs == b.numMsgs &&
           a.filled == b.filled;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const uint32_t revision = data[0] & 0x80 ? 4 : 2;
    const uint32_t room = data[0] & kMaxRoom;
    // One record more than the room, to see that it stays as it was.
    static std::vector<qlq::PassThruMsg> internal(kMaxRoom + 1);
    static std::vector<PASSTHRU_MSG> application(kMaxRoom + 1);
    internal[room].ProtocolID = kGuard;
    application[room].ProtocolID = kGuard;
    const qlq::PTraceSink quiet;
    const qlq::ReadResponse a =
        qlq::ParseReadResponse(data + 1, size - 1, revision, qlq::ReadTarget{internal.data(), room, quiet});
    const qlq::ReadResponse b = qlq::ParseReadResponse(
        data + 1, size - 1, revision,
        qlq::ReadTarget{qlq::PassThruMsgSinkArray(application.data(), qlq::kApplicationMessageLayout), room,
                        quiet});
    if (!Same(a, b) || a.filled > room || internal[room].ProtocolID != kGuard ||
        application[room].ProtocolID != kGuard)
        abort();
    if (a.fault == qlq::ReadResponseFault::None) {
        const uint32_t expected = std::min(a.numMsgs, room);
        // A listed answer may carry more messages than its count; the records are filled all the same.
        if (a.type == qlq::kReadResponseTypeCounted ? a.filled != expected : a.filled < expected)
            abort();
    }
    for (uint32_t i = 0; i < a.filled; ++i) {
        const qlq::PassThruMsgView x = qlq::ViewOf(internal[i]);
        const qlq::PassThruMsgView y = qlq::ViewApplicationMessage(&application[i]);
        if (x.ProtocolID != y.ProtocolID || x.RxStatus != y.RxStatus || x.TxFlags != y.TxFlags ||
            x.Timestamp != y.Timestamp || x.DataSize != y.DataSize || x.ExtraDataIndex != y.ExtraDataIndex ||
            x.DataSize > qlq::kPassThruMsgDataSize || std::memcmp(x.Data, y.Data, x.DataSize) != 0)
            abort();
    }
    return 0;
}
