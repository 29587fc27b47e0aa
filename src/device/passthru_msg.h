#pragma once
// The library's own form of the J2534 message record: every field is the 32-bit value the device
// and the wire use. The exports convert the application's record (whose fields are `unsigned long`,
// 64-bit on LP64 Linux) to and from this form at the boundary. The six fields are defined here once,
// for every form that carries them: the library's record, a view of any record in place, and the
// simulator's queued messages.
#include <cstdint>
#include <type_traits>

namespace qlq {

constexpr uint32_t kPassThruMsgDataSize = 4128;

// The six field values of one message, as the wire carries them.
struct PassThruMsgFields {
    uint32_t ProtocolID = 0;
    uint32_t RxStatus = 0;
    uint32_t TxFlags = 0;
    uint32_t Timestamp = 0;
    uint32_t DataSize = 0;
    uint32_t ExtraDataIndex = 0;
};

// The library's record: the fields, then the data array.
struct PassThruMsg : PassThruMsgFields {
    uint8_t Data[kPassThruMsgDataSize] = {};
};

// A record of any layout read in place: its field values and its own data bytes
// (kPassThruMsgDataSize of them, of which only DataSize are meant).
struct PassThruMsgView : PassThruMsgFields {
    const uint8_t* Data = nullptr;
};

// The record arrays are read and written as raw bytes (the fields at the start, the data right
// after them), so the record has no padding anywhere. offsetof is not used on PassThruMsg: a derived
// struct with members of its own is not standard-layout, so the sizes vouch for the layout instead.
static_assert(std::is_standard_layout_v<PassThruMsgFields> &&
                  sizeof(PassThruMsgFields) == 6 * sizeof(uint32_t),
              "six 32-bit fields, no padding");
static_assert(sizeof(PassThruMsg) == sizeof(PassThruMsgFields) + kPassThruMsgDataSize,
              "the data array right after the fields");

// The six fields from one record form to another: the library's, the application's (whose fields
// may be wider; the exports have checked that their values fit 32 bits), a view's.
template <class From, class To>
void CopyMessageFields(const From& from, To& to) {
    to.ProtocolID = static_cast<decltype(to.ProtocolID)>(from.ProtocolID);
    to.RxStatus = static_cast<decltype(to.RxStatus)>(from.RxStatus);
    to.TxFlags = static_cast<decltype(to.TxFlags)>(from.TxFlags);
    to.Timestamp = static_cast<decltype(to.Timestamp)>(from.Timestamp);
    to.DataSize = static_cast<decltype(to.DataSize)>(from.DataSize);
    to.ExtraDataIndex = static_cast<decltype(to.ExtraDataIndex)>(from.ExtraDataIndex);
}

// A view of any record with the six fields and a data array.
template <class Record>
PassThruMsgView ViewOf(const Record& msg) {
    PassThruMsgView view;
    CopyMessageFields(msg, view);
    view.Data = msg.Data;
    return view;
}

}  // namespace qlq
