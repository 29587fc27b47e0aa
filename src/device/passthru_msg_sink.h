#pragma once
// A message record written in place, whatever its layout: a read unflattens its messages straight
// into the caller's records through these sinks, with no record of the library's own form between.
// The data bytes go straight into the record's own array (kPassThruMsgDataSize bytes in every
// layout), the six 32-bit field values through the layout's store function.
#include <cstddef>
#include <cstdint>

#include "device/passthru_msg.h"
#include "device/passthru_msg_view.h"

namespace qlq {

// How records of one layout are written and read back: the size of a record, where its data array
// starts, how its fields are stored and how it is viewed (for the trace's dumps).
struct PassThruMsgLayout {
    size_t stride;
    size_t dataOffset;
    void (*store)(void* record, const PassThruMsgFields& fields);
    PassThruMsgView (*view)(const void* record);
};

namespace internal_layout {
inline void Store(void* record, const PassThruMsgFields& f) {
    CopyMessageFields(f, *static_cast<PassThruMsg*>(record));
}
inline PassThruMsgView View(const void* record) {
    return ViewOf(*static_cast<const PassThruMsg*>(record));
}
}  // namespace internal_layout

// The library's own record.
inline constexpr PassThruMsgLayout kPassThruMsgLayout = {sizeof(PassThruMsg), sizeof(PassThruMsgFields),
                                                         internal_layout::Store, internal_layout::View};

// One record to write.
class PassThruMsgSink {
  public:
    // Implicit: internal callers hand their PassThruMsg as it is.
    PassThruMsgSink(PassThruMsg& msg)  // NOLINT(google-explicit-constructor)
        : record_(&msg), layout_(&kPassThruMsgLayout) {}
    PassThruMsgSink(void* record, const PassThruMsgLayout& layout) : record_(record), layout_(&layout) {}

    // The record's data array, kPassThruMsgDataSize bytes.
    uint8_t* Data() const { return static_cast<uint8_t*>(record_) + layout_->dataOffset; }
    void Store(const PassThruMsgFields& fields) const { layout_->store(record_, fields); }
    // The record as it now is.
    PassThruMsgView View() const { return layout_->view(record_); }

  private:
    void* record_;
    const PassThruMsgLayout* layout_;
};

// The caller's array of records to write: the library's own form, or another layout.
class PassThruMsgSinkArray {
  public:
    // Implicit: internal callers hand their PassThruMsg arrays (or null) as they are.
    PassThruMsgSinkArray(PassThruMsg* records)  // NOLINT(google-explicit-constructor)
        : records_(records), layout_(&kPassThruMsgLayout) {}
    PassThruMsgSinkArray(void* records, const PassThruMsgLayout& layout)
        : records_(records), layout_(&layout) {}

    // The first record's address, null for a null array.
    const void* address() const { return records_; }
    PassThruMsgSink operator[](size_t index) const {
        return {static_cast<char*>(records_) + index * layout_->stride, *layout_};
    }

  private:
    void* records_;
    const PassThruMsgLayout* layout_;
};

}  // namespace qlq
