#include "api/app_records.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace qlq {
inline namespace QLQ_APPLICATION_WIDTH {

namespace {

// The records as each width's applications lay them out: the integer fields, then pointers at their
// natural alignment. A header that drifted from this would be read and written wrongly everywhere.
constexpr size_t kInteger = sizeof(QLQ_ULONG);
constexpr size_t PointerAligned(size_t offset) {
    return (offset + alignof(void*) - 1) / alignof(void*) * alignof(void*);
}
static_assert(kInteger == 4 || kInteger == sizeof(uint64_t), "J2534 integers are 32 or 64 bits");
static_assert(sizeof(PASSTHRU_MSG) == 6 * kInteger + kPassThruMsgDataSize, "PASSTHRU_MSG layout");
static_assert(offsetof(PASSTHRU_MSG, ExtraDataIndex) == 5 * kInteger, "PASSTHRU_MSG layout");
static_assert(sizeof(SCONFIG) == 2 * kInteger && offsetof(SCONFIG, Value) == kInteger, "SCONFIG layout");
static_assert(offsetof(SCONFIG_LIST, ConfigPtr) == PointerAligned(kInteger) &&
                  sizeof(SCONFIG_LIST) == PointerAligned(PointerAligned(kInteger) + sizeof(void*)),
              "SCONFIG_LIST layout");
static_assert(offsetof(SBYTE_ARRAY, BytePtr) == PointerAligned(kInteger) &&
                  sizeof(SBYTE_ARRAY) == PointerAligned(PointerAligned(kInteger) + sizeof(void*)),
              "SBYTE_ARRAY layout");
#if defined(QLQ_J2534_INT32) || defined(_WIN32)
static_assert(sizeof(PASSTHRU_MSG) == 24 + kPassThruMsgDataSize, "a 24-byte PASSTHRU_MSG header");
#endif

size_t DataBytes(uint32_t dataSize) {
    return std::min<size_t>(dataSize, kPassThruMsgDataSize);
}
}  // namespace

// The record arrays read and write the six fields as raw integers, then the data array.
static_assert(sizeof(PASSTHRU_MSG::Data) == kPassThruMsgDataSize, "message data arrays differ");
static_assert(kApplicationMessageLayout.dataOffset == 6 * kApplicationMessageLayout.fieldSize,
              "fields then data, no gap");

PassThruMsgArray ApplicationMessages(const PASSTHRU_MSG* records) {
    return {records, kApplicationMessageLayout};
}

PassThruMsgView ViewApplicationMessage(const void* record) {
    return PassThruMsgArray(record, kApplicationMessageLayout)[0];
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

}  // namespace QLQ_APPLICATION_WIDTH
}  // namespace qlq
