#pragma once
// Message records read in place, whatever their layout: a write flattens its messages straight from
// the caller's records through views of them, with no copy into records of the library's own form
// first.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "device/passthru_msg.h"
#include "foundation/prefetch.h"

namespace qlq {

// The caller's array of message records: records of six unsigned fields of one width (4 bytes in the
// library's own form, the width of the application's `unsigned long` in its form), in host order and
// followed at once by the data bytes. A field wider than 32 bits is read as its low 32 bits: the
// exports refuse a record whose fields do not fit before handing the array on. Read inline, with no
// call per record, since a write reads thousands of them.
class PassThruMsgArray {
  public:
    // Implicit: internal callers hand their PassThruMsg arrays (or null) as they are.
    PassThruMsgArray(const PassThruMsg* records)  // NOLINT(google-explicit-constructor)
        : records_(records), stride_(sizeof(PassThruMsg)), wideFields_(false) {}
    // `fieldSize` is 4 or 8.
    PassThruMsgArray(const void* records, size_t stride, size_t fieldSize)
        : records_(records), stride_(stride), wideFields_(fieldSize == sizeof(uint64_t)) {}

    // The first record's address, null for a null array.
    const void* address() const { return records_; }
    PassThruMsgView operator[](size_t index) const {
        const char* record = Record(index);
        return wideFields_ ? ReadRecord<uint64_t>(record) : ReadRecord<uint32_t>(record);
    }
    // The same records, vouched for by their maker: no DataSize exceeds kPassThruMsgDataSize. The
    // export's pass over the records checks it alongside the field widths, so that a write does not
    // read every record a second time before it sends.
    PassThruMsgArray WithDataSizesChecked() const {
        PassThruMsgArray checked = *this;
        checked.dataSizesChecked_ = true;
        return checked;
    }
    bool DataSizesChecked() const { return dataSizesChecked_; }
    // The records from `index` on.
    PassThruMsgArray From(size_t index) const {
        PassThruMsgArray rest = *this;
        rest.records_ = Record(index);
        return rest;
    }
    // Asks ahead for a record the loop at `index` of `count` will reach soon (see PrefetchAhead).
    void PrefetchAhead(size_t index, size_t count) const {
        if (index + kPrefetchDistance < count)
            PrefetchRecordStart(Record(index + kPrefetchDistance));
    }

  private:
    template <class Field>
    static PassThruMsgView ReadRecord(const char* record) {
        Field fields[6];
        std::memcpy(fields, record, sizeof fields);
        return {{uint32_t(fields[0]), uint32_t(fields[1]), uint32_t(fields[2]), uint32_t(fields[3]),
                 uint32_t(fields[4]), uint32_t(fields[5])},
                reinterpret_cast<const uint8_t*>(record + sizeof fields)};
    }
    const char* Record(size_t index) const { return static_cast<const char*>(records_) + index * stride_; }

    const void* records_;
    size_t stride_;
    bool wideFields_;
    bool dataSizesChecked_ = false;
};

}  // namespace qlq
