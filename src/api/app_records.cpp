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
    CopyMessageFields(in, *static_cast<PASSTHRU_MSG*>(record));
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
    return ViewOf(in);
}

bool MessageFromApplication(const PASSTHRU_MSG& in, PassThruMsg& out) {
    if (!MessageFitsIn32(in))
        return false;
    CopyMessageFields(in, out);
    static_assert(sizeof in.Data == sizeof out.Data, "message data arrays differ");
    // Only the bytes DataSize names are ever read; a DataSize beyond the array is refused later, with
    // its own text, by the operation that uses the message.
    std::memcpy(out.Data, in.Data, DataBytes(out.DataSize));
    return true;
}

void MessageToApplication(const PassThruMsg& in, PASSTHRU_MSG& out) {
    CopyMessageFields(in, out);
    std::memcpy(out.Data, in.Data, DataBytes(in.DataSize));
}

}  // namespace qlq
