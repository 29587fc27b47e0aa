#include "j2534/read_response.h"

#include <algorithm>

#include "foundation/byte_order.h"
#include "j2534/flatten.h"

namespace qlq {
namespace {

constexpr size_t kStatusAndCount = 8;

ReadResponse Fault(ReadResponse result, ReadResponseFault fault) {
    result.fault = fault;
    return result;
}

// Reads the status and count at data[pos] and tells the observer.
void ReadStatusAndCount(const uint8_t* data, size_t pos, const ReadTarget& target, ReadResponse& result) {
    result.status = ReadBE32(data + pos);
    result.numMsgs = ReadBE32(data + pos + 4);
    if (target.observer)
        target.observer->CountRead(result.numMsgs);
}

}  // namespace

ReadResponse ParseCountedReadResponse(const uint8_t* data, size_t size, const ReadTarget& target) {
    ReadResponse result;
    result.type = kReadResponseTypeCounted;
    if (size < kStatusAndCount)
        return Fault(result, ReadResponseFault::TooShort);
    ReadStatusAndCount(data, 0, target, result);
    size_t pos = kStatusAndCount;
    const uint32_t parse = std::min(result.numMsgs, target.room);
    for (; result.filled < parse; ++result.filled) {
        const PassThruMsgSink record = target.records[result.filled];
        if (!UnflattenPassThruMsgStructureFromProtocolCommand(data, size, record, kPassThruMsgDataSize, pos,
                                                              pos, target.trace))
            return Fault(result, ReadResponseFault::InvalidMessage);
        if (target.observer)
            target.observer->MessageRead(result.filled, false, record);
    }
    return result;
}

ReadResponse ParseListedReadResponse(const uint8_t* data, size_t size, const ReadTarget& target) {
    ReadResponse result;
    result.type = kReadResponseTypeListed;
    if (size < 1 + kStatusAndCount)
        return Fault(result, ReadResponseFault::TooShort);
    if (target.observer)
        target.observer->ListBegins();
    PassThruMsg overflow;
    size_t pos = 0;
    for (uint32_t index = 0;; ++index) {
        if (pos >= size)
            return Fault(result, ReadResponseFault::InvalidMessage);
        if (data[pos] == kMessageListEnd)
            break;
        const bool kept = index < target.room;
        const PassThruMsgSink record = kept ? target.records[index] : PassThruMsgSink(overflow);
        if (!UnflattenPassThruMsgStructureFromProtocolCommand(data, size, record, kPassThruMsgDataSize, pos,
                                                              pos, target.trace))
            return Fault(result, ReadResponseFault::InvalidMessage);
        if (kept)
            result.filled = index + 1;
        if (target.observer)
            target.observer->MessageRead(index, !kept, record);
    }
    ++pos;
    if (size - pos < kStatusAndCount)
        return Fault(result, ReadResponseFault::TooShort);
    ReadStatusAndCount(data, pos, target, result);
    // A count above the list would hand the caller records that were never filled.
    if (result.filled < std::min(result.numMsgs, target.room))
        return Fault(result, ReadResponseFault::InvalidMessage);
    return result;
}

ReadResponse ParseReadResponse(const uint8_t* data, size_t size, uint32_t revision,
                               const ReadTarget& target) {
    if (revision < kRevisionWithResponseType)
        return ParseCountedReadResponse(data, size, target);
    ReadResponse result;
    if (size < 1)
        return Fault(result, ReadResponseFault::TooShort);
    result.type = data[0];
    switch (result.type) {
        case kReadResponseTypeCounted:
            return ParseCountedReadResponse(data + 1, size - 1, target);
        case kReadResponseTypeListed:
            return ParseListedReadResponse(data + 1, size - 1, target);
        default:
            return Fault(result, ReadResponseFault::UnknownType);
    }
}

}  // namespace qlq
