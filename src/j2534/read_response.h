#pragma once
// The device's answer to a read, parsed into the caller's records. The answer comes in one of two
// layouts: counted (status, count, then the messages) and listed (the messages up to an end byte,
// then status and count). From revision 3 on a type byte before either names which one it is;
// earlier revisions always answer counted, without the byte. The parsers only read the bytes and
// write the records; the count and status rules, and every trace line of the call, are the caller's.
#include <cstddef>
#include <cstdint>

#include "device/passthru_msg_records.h"
#include "foundation/trace_sink.h"

namespace qlq {

constexpr uint8_t kReadResponseTypeCounted = 0;
constexpr uint8_t kReadResponseTypeListed = 1;
constexpr uint8_t kMessageListEnd = 0xFF;
// From this revision on the request asks for, and the answer starts with, a response type.
constexpr uint32_t kRevisionWithResponseType = 3;

enum class ReadResponseFault {
    None,
    TooShort,        // shorter than its layout's fixed fields
    UnknownType,     // a response type byte of neither layout
    InvalidMessage,  // a message that does not parse, a list without its end, a count above the list
};

struct ReadResponse {
    ReadResponseFault fault = ReadResponseFault::None;
    uint8_t type = kReadResponseTypeCounted;
    uint32_t status = 0;   // the device's
    uint32_t numMsgs = 0;  // the count the device gave, which may be above the room
    uint32_t filled = 0;   // the caller's records written, at most the room
};

// Told of each step in the order the bytes are read, so that the call's trace lines keep that order.
class ReadResponseObserver {
  public:
    // The status and count were read (before the messages when counted, after them when listed).
    virtual void CountRead(uint32_t numMsgs) = 0;
    // A listed answer long enough for its fixed fields: its messages follow.
    virtual void ListBegins() = 0;
    // Message `index` parsed into the caller's record or, at or past the room, into a scratch record
    // (which `record` then writes and views).
    virtual void MessageRead(uint32_t index, bool overflow, const PassThruMsgSink& record) = 0;

  protected:
    ~ReadResponseObserver() = default;
};

// Everything one parser needs besides the bytes. `room` is how many of `records` may be written;
// `trace` receives the unflatten's own lines; `observer` may be null.
struct ReadTarget {
    PassThruMsgSinkArray records;
    uint32_t room = 0;
    const PTraceSink& trace;
    ReadResponseObserver* observer = nullptr;
};

// The bytes after the type byte of a counted answer (the whole answer before revision 3). At most
// `room` messages are parsed: the bytes after them are never looked at.
ReadResponse ParseCountedReadResponse(const uint8_t* data, size_t size, const ReadTarget& target);
// The bytes after the type byte of a listed answer. Every message is parsed (the list carries no
// lengths to skip by); those beyond the room go to a scratch record and are dropped.
ReadResponse ParseListedReadResponse(const uint8_t* data, size_t size, const ReadTarget& target);
// A whole answer of the given protocol revision: its type byte, then the layout it names.
ReadResponse ParseReadResponse(const uint8_t* data, size_t size, uint32_t revision, const ReadTarget& target);

}  // namespace qlq
