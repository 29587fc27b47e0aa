#include "j2534/flatten.h"

#include <array>
#include <cstring>

#include "foundation/byte_order.h"

namespace qlq {
namespace {

// Field numbers of the type-7 masks, in wire order.
constexpr int kFieldCount = 6;

void CollectFields(const PassThruMsgView& msg, uint32_t (&fields)[kFieldCount]) {
    fields[0] = msg.ProtocolID;
    fields[1] = msg.RxStatus;
    fields[2] = msg.TxFlags;
    fields[3] = msg.Timestamp;
    fields[4] = msg.DataSize;
    fields[5] = msg.ExtraDataIndex;
}

PassThruMsgFields FieldsOf(const uint32_t (&fields)[kFieldCount]) {
    PassThruMsgFields out;
    out.ProtocolID = fields[0];
    out.RxStatus = fields[1];
    out.TxFlags = fields[2];
    out.Timestamp = fields[3];
    out.DataSize = fields[4];
    out.ExtraDataIndex = fields[5];
    return out;
}

// The fixed types: which fields they carry (indexes into the field array) and their width.
struct FixedLayout {
    const int* fields;
    size_t count;
    size_t width;
    // True when the record omits ExtraDataIndex, which the reader then fills from DataSize.
    bool transmit;
};

constexpr int kAllFields[] = {0, 1, 2, 3, 4, 5};
constexpr int kTxFields[] = {0, 2, 4};
constexpr int kRxFields[] = {0, 1, 3, 4, 5};

// Indexed by the type byte. The header of type 0 takes 6 * 4 = 24 bytes, that of type 3 only 3.
constexpr FixedLayout kFixedLayouts[7] = {
    {kAllFields, 6, 4, false}, {kTxFields, 3, 4, true}, {kRxFields, 5, 4, false}, {kTxFields, 3, 1, true},
    {kRxFields, 5, 1, false},  {kTxFields, 3, 2, true}, {kRxFields, 5, 2, false},
};

uint8_t* WriteVariableHeader(uint8_t* out, const uint32_t (&fields)[kFieldCount]) {
    uint8_t* masks = out + 1;
    std::memset(masks, 0, 4);
    uint8_t* p = out + 5;
    for (int f = 0; f < kFieldCount; ++f) {
        if (fields[f] == 0)
            continue;
        const size_t width = MinimalWidth(fields[f]);
        p = WriteBE(p, fields[f], width);
        masks[width - 1] = uint8_t(masks[width - 1] | (1u << f));
    }
    return p;
}

int BitCount(uint8_t v) {
    int n = 0;
    // v & (v - 1) clears the lowest set bit, so the loop runs once per set bit.
    for (; v; v = uint8_t(v & (v - 1))) ++n;
    return n;
}

// Checks the message and the type (tracing a refusal); true when it can be flattened.
bool CanFlatten(const PassThruMsgView& msg, uint8_t flattenType, const PTraceSink& trace) {
    // Asked here rather than inside Write: a write flattens thousands of messages with tracing off.
    if (trace.Enabled())
        trace.Write("Flattening PASSTHRU_MSG using flatten type: 0x%02X", flattenType);
    if (!FlattenableDataSize(msg, trace))
        return false;
    if (flattenType > kFlattenTypeVariable) {
        trace.Write("FlattenPassThruMsgStructureToEndOfMemoryBuffer() Unknown flatten type!");
        return false;
    }
    return true;
}

// Writes the flattened form of a message CanFlatten accepted to `out`, which has room for
// kFlattenMaxSize bytes; answers the bytes written.
size_t FlattenTo(uint8_t* out, const PassThruMsgView& msg, uint8_t flattenType) {
    uint32_t fields[kFieldCount];
    CollectFields(msg, fields);
    out[0] = flattenType;
    uint8_t* p = out + 1;
    if (flattenType < kFlattenTypeVariable) {
        const FixedLayout& layout = kFixedLayouts[flattenType];
        for (size_t i = 0; i < layout.count; ++i) p = WriteBE(p, fields[layout.fields[i]], layout.width);
    } else {
        p = WriteVariableHeader(out, fields);
    }
    std::memcpy(p, msg.Data, msg.DataSize);
    return size_t(p - out) + msg.DataSize;
}

const char kWriteFailed[] = "FlattenPassThruMsgStructureToEndOfMemoryBuffer() Write failed!";

}  // namespace

bool FlattenPassThruMsgStructureToEndOfMemoryBuffer(PFile& stream, const PassThruMsg& msg,
                                                    uint8_t flattenType, const PTraceSink& trace) {
    const PassThruMsgView view = ViewOf(msg);
    if (!CanFlatten(view, flattenType, trace))
        return false;
    std::array<uint8_t, kFlattenMaxSize> buffer;
    const uint32_t length = uint32_t(FlattenTo(buffer.data(), view, flattenType));
    uint32_t written = 0;
    if (stream.Write(buffer.data(), length, &written) != PFILE_OK || written != length) {
        trace.Write(kWriteFailed);
        return false;
    }
    return true;
}

size_t FlattenPassThruMsgStructureInto(uint8_t* out, const PassThruMsgView& msg, uint8_t flattenType,
                                       const PTraceSink& trace) {
    return CanFlatten(msg, flattenType, trace) ? FlattenTo(out, msg, flattenType) : 0;
}

bool FlattenPassThruMsgStructureIntoRequest(RequestBuilder& request, const PassThruMsgView& msg,
                                            uint8_t flattenType, const PTraceSink& trace) {
    uint8_t* room = request.Room(kFlattenMaxSize);
    const size_t size = room != nullptr ? FlattenPassThruMsgStructureInto(room, msg, flattenType, trace) : 0;
    request.Commit(size);
    return size != 0;
}

bool RefuseMessageTooBig(const PTraceSink& trace) {
    trace.Write("FlattenPassThruMsgStructureToEndOfMemoryBuffer() Message too big!");
    return false;
}

bool UnflattenPassThruMsgStructureFromProtocolCommand(const uint8_t* data, size_t size,
                                                      const PassThruMsgSink& msg, uint32_t maxDataSize,
                                                      size_t pos, size_t& newPos, const PTraceSink& trace) {
    if (pos >= size)
        return false;
    const uint8_t type = data[pos];
    if (type > kFlattenTypeVariable) {
        trace.Write("UnflattenPassThruMsgStructureFromProtocolCommand() Unknown unflatten type!");
        return false;
    }
    size_t at = pos + 1;
    const size_t left = size - at;
    uint32_t fields[kFieldCount] = {};
    if (type < kFlattenTypeVariable) {
        const FixedLayout& layout = kFixedLayouts[type];
        if (left < layout.count * layout.width)
            return false;
        for (size_t i = 0; i < layout.count; ++i, at += layout.width)
            fields[layout.fields[i]] = ReadBE(data + at, layout.width);
        if (layout.transmit)
            fields[5] = fields[4];  // ExtraDataIndex := DataSize
    } else {
        if (left < 4)
            return false;
        const uint8_t* masks = data + at;
        size_t need = 4;
        for (size_t w = 0; w < 4; ++w) need += size_t(BitCount(masks[w])) * (w + 1);
        if (left < need)
            return false;
        at += 4;
        for (int f = 0; f < kFieldCount; ++f) {
            for (size_t w = 0; w < 4; ++w) {
                if (masks[w] & (1u << f)) {
                    fields[f] = ReadBE(data + at, w + 1);
                    at += w + 1;
                    break;
                }
            }
        }
    }
    const PassThruMsgFields parsed = FieldsOf(fields);
    if (parsed.DataSize > maxDataSize || parsed.DataSize > kPassThruMsgDataSize ||
        size - at < parsed.DataSize)
        return false;
    std::memcpy(msg.Data(), data + at, parsed.DataSize);
    msg.Store(parsed);
    newPos = at + parsed.DataSize;
    return true;
}

}  // namespace qlq
