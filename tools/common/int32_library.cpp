#include "common/int32_library.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qlq {
namespace {

using Int = uint32_t;
using Status = int32_t;

struct Message32 {
    Int ProtocolID, RxStatus, TxFlags, Timestamp, DataSize, ExtraDataIndex;
    unsigned char Data[PASSTHRU_MSG_DATA_SIZE];
};
struct Config32 {
    Int Parameter, Value;
};
struct ConfigList32 {
    Int NumOfParams;
    Config32* ConfigPtr;
};
struct ByteArray32 {
    Int NumOfBytes;
    unsigned char* BytePtr;
};
static_assert(sizeof(Message32) == 24 + PASSTHRU_MSG_DATA_SIZE, "the convention's 24-byte message header");

struct Exports32 {
    Status(QLQ_J2534_API* Open)(void*, Int*);
    Status(QLQ_J2534_API* Close)(Int);
    Status(QLQ_J2534_API* Connect)(Int, Int, Int, Int, Int*);
    Status(QLQ_J2534_API* Disconnect)(Int);
    Status(QLQ_J2534_API* ReadMsgs)(Int, Message32*, Int*, Int);
    Status(QLQ_J2534_API* WriteMsgs)(Int, Message32*, Int*, Int);
    Status(QLQ_J2534_API* StartPeriodicMsg)(Int, Message32*, Int*, Int);
    Status(QLQ_J2534_API* StopPeriodicMsg)(Int, Int);
    Status(QLQ_J2534_API* StartMsgFilter)(Int, Int, Message32*, Message32*, Message32*, Int*);
    Status(QLQ_J2534_API* StopMsgFilter)(Int, Int);
    Status(QLQ_J2534_API* SetProgrammingVoltage)(Int, Int, Int);
    Status(QLQ_J2534_API* ReadVersion)(Int, char*, char*, char*);
    Status(QLQ_J2534_API* GetLastError)(char*);
    Status(QLQ_J2534_API* Ioctl)(Int, Int, void*, void*);
    Status(QLQ_J2534_API* ReadMsgsEx)(Int, Message32*, Int*, Int, Int);
    Status(QLQ_J2534_API* WriteMsgsEx)(Int, Message32*, Int*, Int, Int);
};
static_assert(sizeof(Exports32) == kPassThruExportCount * sizeof(ExportAddress), "one member per export");

Exports32 bound;
std::atomic<bool> inUse{false};

// The refusal of a value too wide for the library, answered by the next PassThruGetLastError.
thread_local bool refusedWidth = false;
constexpr char kTooWide[] = "A value does not fit the library's 32-bit integers!";

// Narrows a value for the library; a value that does not fit marks the call refused. Each call
// starts afresh: a refusal answers only the GetLastError right after it, not one after a later call
// that reached the library.
struct Narrowing {
    Narrowing() { refusedWidth = false; }
    bool ok = true;
    Int operator()(QLQ_ULONG value) {
        if (static_cast<uint64_t>(value) >> 32)
            ok = false;
        return static_cast<Int>(value);
    }
    QLQ_LONG Refused() {
        refusedWidth = true;
        return ERR_FAILED;
    }
};

bool ToLibrary(const PASSTHRU_MSG& in, Message32& out, Narrowing& narrow) {
    out.ProtocolID = narrow(in.ProtocolID);
    out.RxStatus = narrow(in.RxStatus);
    out.TxFlags = narrow(in.TxFlags);
    out.Timestamp = narrow(in.Timestamp);
    out.DataSize = narrow(in.DataSize);
    out.ExtraDataIndex = narrow(in.ExtraDataIndex);
    std::memcpy(out.Data, in.Data, std::min<size_t>(out.DataSize, sizeof out.Data));
    return narrow.ok;
}

void FromLibrary(const Message32& in, PASSTHRU_MSG& out) {
    out.ProtocolID = in.ProtocolID;
    out.RxStatus = in.RxStatus;
    out.TxFlags = in.TxFlags;
    out.Timestamp = in.Timestamp;
    out.DataSize = in.DataSize;
    out.ExtraDataIndex = in.ExtraDataIndex;
    std::memcpy(out.Data, in.Data, std::min<size_t>(in.DataSize, sizeof out.Data));
}

// A message argument: null stays null.
struct MessageIn {
    Message32 record{};
    Message32* pointer = nullptr;
    bool Load(const PASSTHRU_MSG* message, Narrowing& narrow) {
        if (!message)
            return true;
        pointer = &record;
        return ToLibrary(*message, record, narrow);
    }
};

QLQ_LONG QLQ_J2534_API Open(void* name, QLQ_ULONG* id) {
    refusedWidth = false;
    Int value = 0;
    const Status status = bound.Open(name, id ? &value : nullptr);
    if (id && status == STATUS_NOERROR)
        *id = value;
    return status;
}

QLQ_LONG QLQ_J2534_API Close(QLQ_ULONG id) {
    Narrowing narrow;
    const Int device = narrow(id);
    return narrow.ok ? bound.Close(device) : narrow.Refused();
}

QLQ_LONG QLQ_J2534_API Connect(QLQ_ULONG device, QLQ_ULONG protocol, QLQ_ULONG flags, QLQ_ULONG baud,
                               QLQ_ULONG* channel) {
    Narrowing narrow;
    const Int d = narrow(device), p = narrow(protocol), f = narrow(flags), b = narrow(baud);
    if (!narrow.ok)
        return narrow.Refused();
    Int value = 0;
    const Status status = bound.Connect(d, p, f, b, channel ? &value : nullptr);
    if (channel && status == STATUS_NOERROR)
        *channel = value;
    return status;
}

QLQ_LONG QLQ_J2534_API Disconnect(QLQ_ULONG channel) {
    Narrowing narrow;
    const Int c = narrow(channel);
    return narrow.ok ? bound.Disconnect(c) : narrow.Refused();
}

// A read through the conversion asks for at most this many messages: their records are set aside
// before the call, and an application's count may lie far above its array (J2534 lets a read
// answer fewer messages than asked for).
constexpr Int kMostReadAtOnce = 16384;

// Reads and writes through one array of the library's records; `call` gets the array and the count.
// An application's array stays an array for the library even where it takes no record (a count of
// 0, or a write's negative count, which writes nothing): only a null one is null.
template <class Call>
QLQ_LONG Messages(PASSTHRU_MSG* messages, QLQ_ULONG* count, bool copyIn, Call call) {
    Narrowing narrow;
    Int n = count ? narrow(*count) : 0;
    if (!copyIn)
        n = std::min(n, kMostReadAtOnce);
    const size_t used = !messages ? 0 : !copyIn ? n : static_cast<Status>(n) > 0 ? n : 0;
    std::vector<Message32> records(std::max<size_t>(used, 1));
    for (size_t i = 0; copyIn && i < used; ++i) ToLibrary(messages[i], records[i], narrow);
    if (!narrow.ok)
        return narrow.Refused();
    const Status status = call(messages ? records.data() : nullptr, count ? &n : nullptr);
    const size_t done = std::min<size_t>(n, used);
    for (size_t i = 0; !copyIn && i < done; ++i) FromLibrary(records[i], messages[i]);
    if (count)
        *count = n;
    return status;
}

QLQ_LONG QLQ_J2534_API ReadMsgs(QLQ_ULONG channel, PASSTHRU_MSG* messages, QLQ_ULONG* count,
                                QLQ_ULONG timeout) {
    Narrowing narrow;
    const Int c = narrow(channel), t = narrow(timeout);
    if (!narrow.ok)
        return narrow.Refused();
    return Messages(messages, count, false, [&](Message32* m, Int* n) { return bound.ReadMsgs(c, m, n, t); });
}

QLQ_LONG QLQ_J2534_API ReadMsgsEx(QLQ_ULONG channel, PASSTHRU_MSG* messages, QLQ_ULONG* count,
                                  QLQ_ULONG timeout, QLQ_ULONG flags) {
    Narrowing narrow;
    const Int c = narrow(channel), t = narrow(timeout), f = narrow(flags);
    if (!narrow.ok)
        return narrow.Refused();
    return Messages(messages, count, false,
                    [&](Message32* m, Int* n) { return bound.ReadMsgsEx(c, m, n, t, f); });
}

QLQ_LONG QLQ_J2534_API WriteMsgs(QLQ_ULONG channel, PASSTHRU_MSG* messages, QLQ_ULONG* count,
                                 QLQ_ULONG timeout) {
    Narrowing narrow;
    const Int c = narrow(channel), t = narrow(timeout);
    if (!narrow.ok)
        return narrow.Refused();
    return Messages(messages, count, true, [&](Message32* m, Int* n) { return bound.WriteMsgs(c, m, n, t); });
}

QLQ_LONG QLQ_J2534_API WriteMsgsEx(QLQ_ULONG channel, PASSTHRU_MSG* messages, QLQ_ULONG* count,
                                   QLQ_ULONG timeout, QLQ_ULONG flags) {
    Narrowing narrow;
    const Int c = narrow(channel), t = narrow(timeout), f = narrow(flags);
    if (!narrow.ok)
        return narrow.Refused();
    return Messages(messages, count, true,
                    [&](Message32* m, Int* n) { return bound.WriteMsgsEx(c, m, n, t, f); });
}

QLQ_LONG QLQ_J2534_API StartPeriodicMsg(QLQ_ULONG channel, PASSTHRU_MSG* message, QLQ_ULONG* id,
                                        QLQ_ULONG interval) {
    Narrowing narrow;
    MessageIn in;
    const Int c = narrow(channel), i = narrow(interval);
    if (!in.Load(message, narrow) || !narrow.ok)
        return narrow.Refused();
    Int value = 0;
    const Status status = bound.StartPeriodicMsg(c, in.pointer, id ? &value : nullptr, i);
    if (id && status == STATUS_NOERROR)
        *id = value;
    return status;
}

QLQ_LONG QLQ_J2534_API StopPeriodicMsg(QLQ_ULONG channel, QLQ_ULONG id) {
    Narrowing narrow;
    const Int c = narrow(channel), i = narrow(id);
    return narrow.ok ? bound.StopPeriodicMsg(c, i) : narrow.Refused();
}

QLQ_LONG QLQ_J2534_API StartMsgFilter(QLQ_ULONG channel, QLQ_ULONG type, PASSTHRU_MSG* mask,
                                      PASSTHRU_MSG* pattern, PASSTHRU_MSG* flowControl, QLQ_ULONG* id) {
    Narrowing narrow;
    MessageIn m, p, f;
    const Int c = narrow(channel), t = narrow(type);
    if (!m.Load(mask, narrow) || !p.Load(pattern, narrow) || !f.Load(flowControl, narrow) || !narrow.ok)
        return narrow.Refused();
    Int value = 0;
    const Status status = bound.StartMsgFilter(c, t, m.pointer, p.pointer, f.pointer, id ? &value : nullptr);
    if (id && status == STATUS_NOERROR)
        *id = value;
    return status;
}

QLQ_LONG QLQ_J2534_API StopMsgFilter(QLQ_ULONG channel, QLQ_ULONG id) {
    Narrowing narrow;
    const Int c = narrow(channel), i = narrow(id);
    return narrow.ok ? bound.StopMsgFilter(c, i) : narrow.Refused();
}

QLQ_LONG QLQ_J2534_API SetProgrammingVoltage(QLQ_ULONG device, QLQ_ULONG pin, QLQ_ULONG voltage) {
    Narrowing narrow;
    const Int d = narrow(device), p = narrow(pin), v = narrow(voltage);
    return narrow.ok ? bound.SetProgrammingVoltage(d, p, v) : narrow.Refused();
}

QLQ_LONG QLQ_J2534_API ReadVersion(QLQ_ULONG device, char* firmware, char* dll, char* api) {
    Narrowing narrow;
    const Int d = narrow(device);
    return narrow.ok ? bound.ReadVersion(d, firmware, dll, api) : narrow.Refused();
}

QLQ_LONG QLQ_J2534_API GetLastError(char* text) {
    if (refusedWidth && text) {
        refusedWidth = false;
        std::memcpy(text, kTooWide, sizeof kTooWide);
        return STATUS_NOERROR;
    }
    return bound.GetLastError(text);
}

// The standard IOCTL records in the library's form, copied back after the call.
QLQ_LONG IoctlConfigList(Int channel, Int ioctlId, SCONFIG_LIST* list) {
    Narrowing narrow;
    ConfigList32 converted{narrow(list->NumOfParams), nullptr};
    std::vector<Config32> entries(list->ConfigPtr ? converted.NumOfParams : 0);
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i] = {narrow(list->ConfigPtr[i].Parameter), narrow(list->ConfigPtr[i].Value)};
    if (!narrow.ok)
        return narrow.Refused();
    converted.ConfigPtr = list->ConfigPtr ? entries.data() : nullptr;
    const Status status = bound.Ioctl(channel, ioctlId, &converted, nullptr);
    for (size_t i = 0; i < entries.size(); ++i) {
        list->ConfigPtr[i].Parameter = entries[i].Parameter;
        list->ConfigPtr[i].Value = entries[i].Value;
    }
    return status;
}

ByteArray32* ByteArrayIn(SBYTE_ARRAY* array, ByteArray32& converted, Narrowing& narrow) {
    if (!array)
        return nullptr;
    converted = {narrow(array->NumOfBytes), array->BytePtr};
    return &converted;
}

QLQ_LONG QLQ_J2534_API Ioctl(QLQ_ULONG channel, QLQ_ULONG ioctlId, void* input, void* output) {
    Narrowing narrow;
    const Int c = narrow(channel), id = narrow(ioctlId);
    if (!narrow.ok)
        return narrow.Refused();
    switch (id) {
        case GET_CONFIG:
        case SET_CONFIG:
            if (input)
                return IoctlConfigList(c, id, static_cast<SCONFIG_LIST*>(input));
            break;
        case READ_VBATT:
        case READ_PROG_VOLTAGE: {
            Int value = 0;
            const Status status = bound.Ioctl(c, id, input, output ? &value : nullptr);
            if (output && status == STATUS_NOERROR)
                *static_cast<QLQ_ULONG*>(output) = value;
            return status;
        }
        case FIVE_BAUD_INIT: {
            ByteArray32 in{}, out{};
            ByteArray32* inPointer = ByteArrayIn(static_cast<SBYTE_ARRAY*>(input), in, narrow);
            ByteArray32* outPointer = ByteArrayIn(static_cast<SBYTE_ARRAY*>(output), out, narrow);
            if (!narrow.ok)
                return narrow.Refused();
            const Status status = bound.Ioctl(c, id, inPointer, outPointer);
            if (outPointer)
                static_cast<SBYTE_ARRAY*>(output)->NumOfBytes = out.NumOfBytes;
            return status;
        }
        case ADD_TO_FUNCT_MSG_LOOKUP_TABLE:
        case DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE: {
            ByteArray32 in{};
            ByteArray32* inPointer = ByteArrayIn(static_cast<SBYTE_ARRAY*>(input), in, narrow);
            return narrow.ok ? bound.Ioctl(c, id, inPointer, output) : narrow.Refused();
        }
        case FAST_INIT: {
            MessageIn in;
            Message32 answer{};
            if (!in.Load(static_cast<const PASSTHRU_MSG*>(input), narrow))
                return narrow.Refused();
            const Status status = bound.Ioctl(c, id, in.pointer, output ? &answer : nullptr);
            if (output && status == STATUS_NOERROR)
                FromLibrary(answer, *static_cast<PASSTHRU_MSG*>(output));
            return status;
        }
        default:
            break;  // the vendor records have the same fixed layout for every library
    }
    return bound.Ioctl(c, id, input, output);
}

}  // namespace

bool BindInt32Library(ModuleHandle module, std::string* missing) {
    if (inUse.exchange(true))
        return false;
    Exports32 f{};
    BindPassThruExports(module, missing, f.Open, f.Close, f.Connect, f.Disconnect, f.ReadMsgs, f.WriteMsgs,
                        f.StartPeriodicMsg, f.StopPeriodicMsg, f.StartMsgFilter, f.StopMsgFilter,
                        f.SetProgrammingVoltage, f.ReadVersion, f.GetLastError, f.Ioctl, f.ReadMsgsEx,
                        f.WriteMsgsEx);
    if (!missing->empty()) {
        inUse = false;
        return false;
    }
    bound = f;
    return true;
}

PassThruFunctions Int32LibraryFunctions() {
    PassThruFunctions f;
    f.PassThruOpen = Open;
    f.PassThruClose = Close;
    f.PassThruConnect = Connect;
    f.PassThruDisconnect = Disconnect;
    f.PassThruReadMsgs = ReadMsgs;
    f.PassThruWriteMsgs = WriteMsgs;
    f.PassThruStartPeriodicMsg = StartPeriodicMsg;
    f.PassThruStopPeriodicMsg = StopPeriodicMsg;
    f.PassThruStartMsgFilter = StartMsgFilter;
    f.PassThruStopMsgFilter = StopMsgFilter;
    f.PassThruSetProgrammingVoltage = SetProgrammingVoltage;
    f.PassThruReadVersion = ReadVersion;
    f.PassThruGetLastError = GetLastError;
    f.PassThruIoctl = Ioctl;
    f.OVJ2534_PassThruReadMsgsEx = ReadMsgsEx;
    f.OVJ2534_PassThruWriteMsgsEx = WriteMsgsEx;
    return f;
}

void UnbindInt32Library() {
    bound = Exports32{};
    inUse = false;
}

}  // namespace qlq
