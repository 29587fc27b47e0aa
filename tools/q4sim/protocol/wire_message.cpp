/*
 * Converts messages between SimMsg and their flattened wire forms, chosen by a leading type byte.
 * Type 0 carries all six fields at four bytes, types 1 to 6 carry a fixed subset at one width, and
 * type 7 starts with masks that give each field its own width. The message data follows the fields
 * in every form. Decoding reads DataSize from the wire, whereas encoding takes it from the data
 * vector.
 */
#include "q4sim/protocol/wire_message.h"

#include "foundation/byte_order.h"

namespace qlq::sim {
namespace {

// Fields in field-number order, as type 7 and the fixed types list them.
enum Field { kProtocol, kRxStatus, kTxFlags, kTimestamp, kDataSize, kExtraIndex, kFieldCount };

struct FixedType {
    size_t width;
    bool transmit;  // ProtocolID, TxFlags, DataSize; else the five receive fields
};

bool FixedLayout(uint8_t type, FixedType& layout) {
    switch (type) {
        case 1:
            layout = {4, true};
            return true;
        case 2:
            layout = {4, false};
            return true;
        case 3:
            layout = {1, true};
            return true;
        case 4:
            layout = {1, false};
            return true;
        case 5:
            layout = {2, true};
            return true;
        case 6:
            layout = {2, false};
            return true;
        default:
            return false;
    }
}

const Field kTransmitFields[] = {kProtocol, kTxFlags, kDataSize};
// TxFlags is not in this list, so types 2, 4 and 6 do not carry it.
const Field kReceiveFields[] = {kProtocol, kRxStatus, kTimestamp, kDataSize, kExtraIndex};

uint32_t* FieldOf(SimMsg& msg, Field f) {
    switch (f) {
        case kProtocol:
            return &msg.ProtocolID;
        case kRxStatus:
            return &msg.RxStatus;
        case kTxFlags:
            return &msg.TxFlags;
        case kTimestamp:
            return &msg.Timestamp;
        case kDataSize:
            return &msg.DataSize;
        default:
            return &msg.ExtraDataIndex;
    }
}

uint32_t ValueOf(const SimMsg& msg, Field f) {
    switch (f) {
        case kProtocol:
            return msg.ProtocolID;
        case kRxStatus:
            return msg.RxStatus;
        case kTxFlags:
            return msg.TxFlags;
        case kTimestamp:
            return msg.Timestamp;
        case kDataSize:
            // The data vector is what the simulator changes; DataSize is only the wire's copy.
            return uint32_t(msg.data.size());
        default:
            return msg.ExtraDataIndex;
    }
}

}  // namespace

// Moves pos past the message only on success; after any other result it still points at the type
// byte, though msg may have been overwritten.
WireDecode DecodeWireMessage(const uint8_t* data, size_t size, size_t& pos, SimMsg& msg) {
    if (pos >= size)
        return WireDecode::kTruncated;
    const uint8_t type = data[pos];
    size_t p = pos + 1;
    msg = SimMsg{};
    FixedType layout{};
    if (type == 0) {
        // Cannot wrap: pos is below size, so p is at most size.
        if (size - p < 24)
            return WireDecode::kTruncated;
        for (int f = 0; f < kFieldCount; ++f) *FieldOf(msg, Field(f)) = ReadBE(data + p + 4 * f, 4);
        p += 24;
    } else if (FixedLayout(type, layout)) {
        const Field* fields = layout.transmit ? kTransmitFields : kReceiveFields;
        const size_t count = layout.transmit ? 3 : 5;
        if (size - p < count * layout.width)
            return WireDecode::kTruncated;
        for (size_t i = 0; i < count; ++i, p += layout.width)
            *FieldOf(msg, fields[i]) = ReadBE(data + p, layout.width);
        if (layout.transmit)
            msg.ExtraDataIndex = msg.DataSize;
    } else if (type == 7) {
        if (size - p < 4)
            return WireDecode::kTruncated;
        // Mask byte w marks the fields that are w + 1 bytes wide, one bit per field number. Masks
        // 11 04 00 00 mean ProtocolID and DataSize in one byte each and TxFlags in two, so needed
        // is 4.
        const uint8_t* masks = data + p;
        p += 4;
        size_t needed = 0;
        for (size_t w = 0; w < 4; ++w)
            for (int bit = 0; bit < 8; ++bit)
                if (masks[w] & (1u << bit))
                    needed += w + 1;
        if (size - p < needed)
            return WireDecode::kTruncated;
        for (int f = 0; f < kFieldCount; ++f) {
            // Values lie in field-number order, not grouped by width. A field in no mask keeps its
            // default.
            for (size_t w = 0; w < 4; ++w) {
                if (masks[w] & (1u << f)) {
                    *FieldOf(msg, Field(f)) = ReadBE(data + p, w + 1);
                    p += w + 1;
                    break;
                }
            }
        }
        // Bits without a field still occupy bytes (the length check counted them): skip them.
        p = pos + 5 + needed;
    } else {
        return WireDecode::kUnsupportedType;
    }
    // Tested ahead of the length, so an oversized message is reported as too large even when its
    // data is cut short.
    if (msg.DataSize > kPassThruMsgDataSize)
        return WireDecode::kTooLarge;
    if (size - p < msg.DataSize)
        return WireDecode::kTruncated;
    msg.data.assign(data + p, data + p + msg.DataSize);
    pos = p + msg.DataSize;
    return WireDecode::kOk;
}

bool IsOutputFlattenType(uint32_t type) {
    return type == 0 || type == 2 || type == 4 || type == 6 || type == 7;
}

// The type must be one that IsOutputFlattenType accepts, since the fixed branch writes the receive
// fields whatever the type.
void EncodeWireMessage(const SimMsg& msg, uint8_t type, std::vector<uint8_t>& out) {
    auto fits = [&](size_t width) {
        for (Field f : kReceiveFields)
            if (width < 4 && ValueOf(msg, f) >> (8 * width))
                return false;
        return true;
    };
    // Widens step by step until all fields fit: a Timestamp of 70000 needs more than two bytes, so
    // type 4 becomes 6 and then 2.
    if (type == 4 && !fits(1))
        type = 6;
    if (type == 6 && !fits(2))
        type = 2;
    out.push_back(type);
    if (type == 0) {
        for (int f = 0; f < kFieldCount; ++f) AppendBE(out, ValueOf(msg, Field(f)), 4);
    } else if (type == 7) {
        // An index rather than a pointer, because appending the values can move the buffer.
        const size_t maskAt = out.size();
        out.insert(out.end(), 4, 0);
        for (int f = 0; f < kFieldCount; ++f) {
            const uint32_t v = ValueOf(msg, Field(f));
            if (v == 0)
                continue;
            const size_t width = MinimalWidth(v);
            // A Timestamp (field 3) of 0x1234 takes two bytes and sets bit 0x08 in the second mask
            // byte.
            out[maskAt + width - 1] |= uint8_t(1u << f);
            AppendBE(out, v, width);
        }
    } else {
        FixedType layout{};
        FixedLayout(type, layout);
        for (Field f : kReceiveFields) AppendBE(out, ValueOf(msg, f), layout.width);
    }
    out.insert(out.end(), msg.data.begin(), msg.data.end());
}

}  // namespace qlq::sim
