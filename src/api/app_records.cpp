#include "api/app_records.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace qlq {

namespace {
size_t DataBytes(uint32_t dataSize) {
    return std::min<size_t>(dataSize, kPassThruMsgDataSize);
}

void StoreApplicationFields(void* record, const PassThruMsgFields& in) {
    PASSTHRU_MSG& out = *static_cast<PASSTHRU_MSG*>(record);
    out.ProtocolID = in.ProtocolID;
    out.RxStatus = in.RxStatus;
    out.TxFlags = in.TxFlags;
    out.Timestamp = in.Timestamp;
    out.DataSize = in.DataSize;
    out.ExtraDataIndex = in.ExtraDataIndex;
}
}  // namespace

const PassThruMsgLayout kApplicationMessageLayout = {sizeof(PASSTHRU_MSG), offsetof(PASSTHRU_MSG, Data),
                                                     StoreApplicationFields, ViewApplicationMessage};

PassThruMsgArray ApplicationMessages(const PASSTHRU_MSG* records) {
    static_assert(sizeof(PASSTHRU_MSG::Data) == kPassThruMsgDataSize, "message data arrays differ");
    static_assert(offsetof(PASSTHRU_MSG, Data) == 6 * sizeof(unsigned long), "fields then data, no gap");
    return {records, sizeof(PASSTHRU_MSG), sizeof(unsigned long)};
}

PassThruMsgView ViewApplicationMessage(const void* record) {
    const PASSTHRU_MSG& in = *static_cast<const PASSTHRU_MSG*>(record);
    static_assert(sizeof in.Data == kPassThruMsgDataSize, "message data arrays differ");
    return {static_cast<uint32_t>(in.ProtocolID),
            static_cast<uint32_t>(in.RxStatus),
            static_cast<uint32_t>(in.TxFlags),
            static_cast<uint32_t>(in.Timestamp),
            static_cast<uint32_t>(in.DataSize),
            static_cast<uint32_t>(in.ExtraDataIndex),
            in.Data};
}

bool MessageFromApplication(const PASSTHRU_MSG& in, PassThruMsg& out) {
    if (!MessageFitsIn32(in))
        return false;
    out.ProtocolID = static_cast<uint32_t>(in.ProtocolID);
    out.RxStatus = static_cast<uint32_t>(in.RxStatus);
    out.TxFlags = static_cast<uint32_t>(in.TxFlags);
    out.Timestamp = static_cast<uint32_t>(in.Timestamp);
    out.DataSize = static_cast<uint32_t>(in.DataSize);
    out.ExtraDataIndex = static_cast<uint32_t>(in.ExtraDataIndex);
    static_assert(sizeof in.Data == sizeof out.Data, "message data arrays differ");
    // Only the bytes DataSize names are ever read; a DataSize beyond the array is refused later, with
    // its own text, by the operation that uses the message.
    std::memcpy(out.Data, in.Data, DataBytes(out.DataSize));
    return true;
}

void MessageToApplication(const PassThruMsg& in, PASSTHRU_MSG& out) {
    out.ProtocolID = in.ProtocolID;
    out.RxStatus = in.RxStatus;
    out.TxFlags = in.TxFlags;
    out.Timestamp = in.Timestamp;
    out.DataSize = in.DataSize;
    out.ExtraDataIndex = in.ExtraDataIndex;
    std::memcpy(out.Data, in.Data, DataBytes(in.DataSize));
}

}  // namespace qlq
