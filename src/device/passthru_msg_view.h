#pragma once
// A message record read in place, whatever its layout: the six field values and the record's own
// data bytes (kPassThruMsgDataSize of them, of which only DataSize are meant). A write flattens its
// messages straight from the caller's records through these views, with no copy into records of
// the library's own form first.
#include <cstddef>
#include <cstdint>

#include "device/passthru_msg.h"
#include "foundation/prefetch.h"

namespace qlq {

struct PassThruMsgView {
    uint32_t ProtocolID = 0;
    uint32_t RxStatus = 0;
    uint32_t TxFlags = 0;
    uint32_t Timestamp = 0;
    uint32_t DataSize = 0;
    uint32_t ExtraDataIndex = 0;
    const uint8_t* Data = nullptr;
};

inline PassThruMsgView ViewOf(const PassThruMsg& msg) {
    return {msg.ProtocolID, msg.RxStatus,       msg.TxFlags, msg.Timestamp,
            msg.DataSize,   msg.ExtraDataIndex, msg.Data};
}

// The caller's array of message records: the library's own form, or another layout read through a
// function that views one record (its fields already checked to fit their 32-bit values).
class PassThruMsgArray {
  public:
    using Reader = PassThruMsgView (*)(const void* record);

    // Implicit: internal callers hand their PassThruMsg arrays (or null) as they are.
    PassThruMsgArray(const PassThruMsg* records)  // NOLINT(google-explicit-constructor)
        : records_(records), stride_(sizeof(PassThruMsg)), read_(ReadInternal) {}
    PassThruMsgArray(const void* records, size_t stride, Reader read)
        : records_(records), stride_(stride), read_(read) {}

    // The first record's address, null for a null array.
    const void* address() const { return records_; }
    PassThruMsgView operator[](size_t index) const { return read_(Record(index)); }
    // The records from `index` on.
    PassThruMsgArray From(size_t index) const { return {Record(index), stride_, read_}; }
    // Asks ahead for a record the loop at `index` of `count` will reach soon (see PrefetchAhead).
    void PrefetchAhead(size_t index, size_t count) const {
        if (index + kPrefetchDistance < count)
            PrefetchRecordStart(Record(index + kPrefetchDistance));
    }

  private:
    static PassThruMsgView ReadInternal(const void* record) {
        return ViewOf(*static_cast<const PassThruMsg*>(record));
    }
    const void* Record(size_t index) const { return static_cast<const char*>(records_) + index * stride_; }

    const void* records_;
    size_t stride_;
    Reader read_;
};

}  // namespace qlq
