#pragma once
// The caller's arrays of message records, read and written in place whatever their layout: a write
// flattens its messages straight from them, and a read unflattens straight into them, with no
// record of the library's own form between. Both directions go by one description of the layout
// and are inline, with no call per record: a write reads thousands of records, a read fills them.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "device/passthru_msg.h"
#include "foundation/prefetch.h"

namespace qlq {

// How records of one layout lie in memory: six unsigned fields of one width in host order (4 bytes
// in the library's own form, the width of the application's `unsigned long` in its form), the data
// array (kPassThruMsgDataSize bytes in every layout) at `dataOffset`, and `stride` bytes from one
// record to the next.
struct PassThruMsgLayout {
    size_t stride;
    size_t fieldSize;  // 4 or 8
    size_t dataOffset;
};

// The library's own record.
inline constexpr PassThruMsgLayout kPassThruMsgLayout = {sizeof(PassThruMsg), sizeof(uint32_t),
                                                         sizeof(PassThruMsgFields)};

namespace record_fields {

// A field wider than 32 bits is read as its low 32 bits: the exports refuse a record whose fields do
// not fit before handing the array on.
template <class Field>
PassThruMsgFields Read(const char* record) {
    Field fields[6];
    std::memcpy(fields, record, sizeof fields);
    return {uint32_t(fields[0]), uint32_t(fields[1]), uint32_t(fields[2]),
            uint32_t(fields[3]), uint32_t(fields[4]), uint32_t(fields[5])};
}

// Every 32-bit value fits a field of either width.
template <class Field>
void Store(char* record, const PassThruMsgFields& f) {
    const Field fields[6] = {f.ProtocolID, f.RxStatus, f.TxFlags, f.Timestamp, f.DataSize, f.ExtraDataIndex};
    std::memcpy(record, fields, sizeof fields);
}

inline PassThruMsgView View(const char* record, const PassThruMsgLayout& layout) {
    const PassThruMsgFields fields =
        layout.fieldSize == sizeof(uint64_t) ? Read<uint64_t>(record) : Read<uint32_t>(record);
    return {fields, reinterpret_cast<const uint8_t*>(record + layout.dataOffset)};
}

}  // namespace record_fields

// An array of records of one layout; `Byte` is `const char` for records that are read, `char` for
// records that are written.
template <class Byte>
class PassThruMsgRecords {
  public:
    PassThruMsgRecords(Byte* records, const PassThruMsgLayout& layout) : records_(records), layout_(layout) {}

    // The first record's address, null for a null array.
    const void* Address() const { return records_; }
    const PassThruMsgLayout& Layout() const { return layout_; }

  protected:
    Byte* Record(size_t index) const { return records_ + index * layout_.stride; }
    void MoveTo(size_t index) { records_ = Record(index); }

  private:
    Byte* records_;
    PassThruMsgLayout layout_;
};

// The records a write reads.
class PassThruMsgArray : public PassThruMsgRecords<const char> {
  public:
    // Implicit: internal callers hand their PassThruMsg arrays (or null) as they are.
    PassThruMsgArray(const PassThruMsg* records)  // NOLINT(google-explicit-constructor)
        : PassThruMsgArray(records, kPassThruMsgLayout) {}
    PassThruMsgArray(const void* records, const PassThruMsgLayout& layout)
        : PassThruMsgRecords(static_cast<const char*>(records), layout) {}

    PassThruMsgView operator[](size_t index) const { return record_fields::View(Record(index), Layout()); }
    // The same records, vouched for by their maker: no DataSize exceeds kPassThruMsgDataSize. The
    // export's pass over the records checks it alongside the field widths, so that a write does not
    // read every record a second time before it sends.
    PassThruMsgArray WithDataSizesChecked() const {
        PassThruMsgArray checked = *this;
        checked.dataSizesChecked_ = true;
        return checked;
    }
    bool DataSizesChecked() const { return dataSizesChecked_; }
    // Asks ahead for a record the loop at `index` of `count` will reach soon (see PrefetchAhead).
    void PrefetchAhead(size_t index, size_t count) const {
        if (index + kPrefetchDistance < count)
            PrefetchRecordStart(Record(index + kPrefetchDistance));
    }
    // The records from `index` on.
    PassThruMsgArray From(size_t index) const {
        PassThruMsgArray rest = *this;
        rest.MoveTo(index);
        return rest;
    }

  private:
    bool dataSizesChecked_ = false;
};

// One record a read writes.
class PassThruMsgSink {
  public:
    // Implicit: internal callers hand their PassThruMsg as it is.
    PassThruMsgSink(PassThruMsg& msg)  // NOLINT(google-explicit-constructor)
        : PassThruMsgSink(&msg, kPassThruMsgLayout) {}
    PassThruMsgSink(void* record, const PassThruMsgLayout& layout)
        : record_(static_cast<char*>(record)), layout_(layout) {}

    // The record's data array, kPassThruMsgDataSize bytes.
    uint8_t* Data() const { return reinterpret_cast<uint8_t*>(record_ + layout_.dataOffset); }
    void Store(const PassThruMsgFields& fields) const {
        if (layout_.fieldSize == sizeof(uint64_t))
            record_fields::Store<uint64_t>(record_, fields);
        else
            record_fields::Store<uint32_t>(record_, fields);
    }
    // The record as it now is.
    PassThruMsgView View() const { return record_fields::View(record_, layout_); }

  private:
    char* record_;
    PassThruMsgLayout layout_;
};

// The records a read writes.
class PassThruMsgSinkArray : public PassThruMsgRecords<char> {
  public:
    // Implicit: internal callers hand their PassThruMsg arrays (or null) as they are.
    PassThruMsgSinkArray(PassThruMsg* records)  // NOLINT(google-explicit-constructor)
        : PassThruMsgSinkArray(records, kPassThruMsgLayout) {}
    PassThruMsgSinkArray(void* records, const PassThruMsgLayout& layout)
        : PassThruMsgRecords(static_cast<char*>(records), layout) {}

    PassThruMsgSink operator[](size_t index) const { return {Record(index), Layout()}; }
};

}  // namespace qlq
