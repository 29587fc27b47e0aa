#pragma once
// The flattened wire form of a PassThruMsg: one flatten-type byte, a header whose fields and widths
// depend on the type, then exactly DataSize data bytes. Types 0..6 are fixed headers, type 7 a
// variable header that leaves out zero fields and stores each other field in its smallest width.
#include <cstddef>
#include <cstdint>

#include "device/passthru_msg.h"
#include "device/passthru_msg_records.h"
#include "device/request_builder.h"
#include "foundation/pfile.h"
#include "foundation/trace_sink.h"

namespace qlq {

constexpr uint8_t kFlattenTypeFull = 0;      // every field, 4 bytes each
constexpr uint8_t kFlattenTypeTx32 = 1;      // ProtocolID, TxFlags, DataSize as 4 bytes
constexpr uint8_t kFlattenTypeRx32 = 2;      // ProtocolID, RxStatus, Timestamp, DataSize, ExtraDataIndex
constexpr uint8_t kFlattenTypeTx8 = 3;       // transmit fields as 1 byte
constexpr uint8_t kFlattenTypeRx8 = 4;       // receive fields as 1 byte
constexpr uint8_t kFlattenTypeTx16 = 5;      // transmit fields as 2 bytes
constexpr uint8_t kFlattenTypeRx16 = 6;      // receive fields as 2 bytes
constexpr uint8_t kFlattenTypeVariable = 7;  // width masks, zero fields left out
constexpr size_t kFlattenMaxPrefix = 25;     // type 0 prefix; type 7 needs at most 5 + 6 * 4 = 29
constexpr size_t kFlattenMaxSize = 5 + 6 * 4 + kPassThruMsgDataSize;

// Appends the flattened form of `msg` to `stream` with a single Write. Fails (with a trace line) on
// a DataSize above the record's Data array, an unknown type, or a short or failed write; nothing is
// read beyond msg.Data.
bool FlattenPassThruMsgStructureToEndOfMemoryBuffer(PFile& stream, const PassThruMsg& msg,
                                                    uint8_t flattenType, const PTraceSink& trace);
// The same, written straight to `out`, which has room for kFlattenMaxSize bytes: no copy of the
// message between. Answers the bytes written; 0 on a refused message or type, with the same lines.
size_t FlattenPassThruMsgStructureInto(uint8_t* out, const PassThruMsgView& msg, uint8_t flattenType,
                                       const PTraceSink& trace);
// The same, appended in place to the body of a request; false on a refused message or type (with
// the same lines) or when the request has no room left for a message of the largest size.
bool FlattenPassThruMsgStructureIntoRequest(RequestBuilder& request, const PassThruMsgView& msg,
                                            uint8_t flattenType, const PTraceSink& trace);
// Traces the "Message too big!" refusal; answers false.
bool RefuseMessageTooBig(const PTraceSink& trace);
// False (with the "Message too big!" line) for a DataSize that flattening refuses: more than the
// record's Data array holds. Inline: a write checks every message before it sends any.
inline bool FlattenableDataSize(const PassThruMsgView& msg, const PTraceSink& trace) {
    return msg.DataSize <= kPassThruMsgDataSize || RefuseMessageTooBig(trace);
}

// Reads the flattened message that starts at data[pos] into the record `msg` writes (a PassThruMsg
// or the caller's own record, in place) and sets `newPos` just past it. Fails on a missing type
// byte, an unknown type, a short header, DataSize above maxDataSize or missing data bytes, and
// leaves the record as it was after a failure. Only the unknown type is traced.
bool UnflattenPassThruMsgStructureFromProtocolCommand(const uint8_t* data, size_t size,
                                                      const PassThruMsgSink& msg, uint32_t maxDataSize,
                                                      size_t pos, size_t& newPos, const PTraceSink& trace);

}  // namespace qlq
