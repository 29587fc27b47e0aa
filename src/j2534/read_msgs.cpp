// Reading received messages. The library keeps no receive buffer of its own: each call asks the
// device for at most the caller's count and unflattens what comes back.
#include <algorithm>

#include "device/device_call.h"
#include "device/hbxj2534_class.h"
#include "device/request_builder.h"
#include "device/status_text.h"
#include "device/trace_pointer.h"
#include "foundation/byte_order.h"
#include "j2534/flatten.h"
#include "qlq432/j2534.h"

namespace qlq {
namespace {

constexpr uint32_t kReadResponseSlackMs = 500;
constexpr uint8_t kReadResponseTypeCounted = 0;  // status, count, then the messages
constexpr uint8_t kReadResponseTypeListed = 1;   // the messages up to 0xFF, then status and count
constexpr uint8_t kMessageListEnd = 0xFF;
// From this revision on the request asks for, and the response starts with, a response type.
constexpr uint32_t kRevisionWithResponseType = 3;
static_assert((kMaxPacketDataLength - 9) / 4 < kMaxMessagesPerRead, "a read response fits the records");

// What a response carried, before the caller's count is applied.
struct ReadResult {
    uint32_t status = 0;
    uint32_t numMsgs = 0;
};

}  // namespace

uint32_t HBXJ2534Class::PassThruReadMsgs(uint32_t channelId, PassThruMsg* msgs, uint32_t* numMsgs,
                                         uint32_t timeout) {
    Log("PassThruReadMsgs() ChannelID = 0x%08x pMsg = 0x%08x pNumMsgs = 0x%08x Timeout = %u", channelId,
        TracePointer(msgs), TracePointer(numMsgs), timeout);
    Log("PassThruReadMsgs() Forwarding call to PassThruReadMsgsEx() using read flags: 0x%08x", 0u);
    return PassThruReadMsgsEx(channelId, msgs, numMsgs, timeout, 0);
}

uint32_t HBXJ2534Class::PassThruReadMsgsEx(uint32_t channelId, PassThruMsg* msgs, uint32_t* numMsgs,
                                           uint32_t timeout, uint32_t readFlags) {
    Log("PassThruReadMsgsEx() ChannelID = 0x%08x pMsg = 0x%08x pNumMsgs = 0x%08x Timeout = %u ReadFlags = "
        "0x%08x",
        channelId, TracePointer(msgs), TracePointer(numMsgs), timeout, readFlags);
    DeviceCall call(*this, "PassThruReadMsgsEx");
    if (!call.CheckPointer(numMsgs, "pNumMsgs"))
        return call.Status();
    const uint32_t requested = *numMsgs;
    // What the caller's records can take: the device is asked for the caller's count.
    const uint32_t room = std::min(requested, kMaxMessagesPerRead);
    *numMsgs = 0;
    if (!call.CheckOpen() || !call.CheckChannelId(channelId) || !call.CheckPointer(msgs, "pMsg"))
        return call.Status();

    const bool typed = m_ProtocolRevision >= kRevisionWithResponseType;
    std::vector<uint8_t> request;
    AppendBE32(request, channelId);
    AppendBE32(request, requested);
    AppendBE32(request, timeout);
    AppendBE32(request, readFlags);
    if (typed)
        request.push_back(0x01);
    Log("PassThruReadMsgsEx() Sending PASS_THRU_READ_MSGS command...");
    const CommandPacket* response = SendByteProtocolCommand(
        kCmdPassThruReadMsgs, request, kPacketSequenced, ResponseTimeoutAfter(timeout, kReadResponseSlackMs));
    if (response == nullptr)
        return call.NoResponse();

    const std::vector<uint8_t>& data = response->Data;
    const size_t size = data.size();
    const auto invalidMessage = [&call] {
        return call.Fail(ERR_FAILED, "PassThruReadMsgsEx() Invalid message response!",
                         "Invalid message response from device.");
    };
    const PTraceSink trace = GetTrace();
    const bool dump = trace.Wants(kTraceReadMessages);
    uint8_t type = kReadResponseTypeCounted;
    size_t pos = 0;
    if (!typed) {
        if (size < 8)
            return call.InvalidResponse();
    } else {
        if (size < 1)
            return call.InvalidResponse();
        type = data[0];
        pos = 1;
        if (type != kReadResponseTypeCounted && type != kReadResponseTypeListed)
            return call.Fail(
                ERR_FAILED,
                Format("PassThruReadMsgsEx() Invalid response! ReadMsgsResponseType = 0x%02X", type),
                "Invalid response from device.");
    }

    ReadResult result;
    if (type == kReadResponseTypeCounted) {
        if (typed && size < 9)
            return call.InvalidResponse();
        result.status = ReadBE32(data.data() + pos);
        result.numMsgs = ReadBE32(data.data() + pos + 4);
        Log("PassThruReadMsgsEx() Read %u PASSTHRU_MSGs from device.", result.numMsgs);
        if (dump)
            Log("Dumping %u PASSTHRU_MSGs:", result.numMsgs);
        pos += 8;
        const uint32_t parse = std::min(result.numMsgs, room);
        for (uint32_t i = 0; i < parse; ++i) {
            if (!UnflattenPassThruMsgStructureFromProtocolCommand(data.data(), size, msgs[i],
                                                                  kPassThruMsgDataSize, pos, pos, trace))
                return invalidMessage();
            if (dump) {
                Log("PASSTHRU_MSG[%u]:", i);
                DumpPassThruMsg(&msgs[i]);
            }
        }
    } else {
        if (size < 10)
            return call.InvalidResponse();
        if (dump)
            Log("Dumping returned PASSTHRU_MSGs:");
        // Messages beyond the caller's count are parsed (the list has no lengths to skip by) and dropped.
        PassThruMsg overflow;
        uint32_t index = 0;
        while (true) {
            if (pos >= size)
                return invalidMessage();
            if (data[pos] == kMessageListEnd)
                break;
            PassThruMsg& target = index < room ? msgs[index] : overflow;
            if (!UnflattenPassThruMsgStructureFromProtocolCommand(data.data(), size, target,
                                                                  kPassThruMsgDataSize, pos, pos, trace))
                return invalidMessage();
            if (dump) {
                if (index < room)
                    Log("PASSTHRU_MSG[%u]:", index);
                else
                    Log("PASSTHRU_MSG[OVERFLOW: %u]:", index);
                DumpPassThruMsg(&target);
            }
            ++index;
        }
        ++pos;
        if (size - pos < 8)
            return call.InvalidResponse();
        result.status = ReadBE32(data.data() + pos);
        result.numMsgs = ReadBE32(data.data() + pos + 4);
        Log("PassThruReadMsgsEx() Read %u PASSTHRU_MSGs from device.", result.numMsgs);
        // A count above the list would hand the caller records that were never filled.
        if (index < std::min(result.numMsgs, room))
            return invalidMessage();
    }

    uint32_t status = result.status;
    if (result.numMsgs > room) {
        Log("PassThruReadMsgsEx() Received more messages than requested! Device returned %u messages and we "
            "only "
            "asked for %u.",
            result.numMsgs, room);
        Log("PassThruReadMsgsEx() returning ERR_BUFFER_OVERFLOW.");
        *numMsgs = room;
        status = ERR_BUFFER_OVERFLOW;
    } else {
        *numMsgs = result.numMsgs;
        if (status == STATUS_NOERROR) {
            Log("PassThruReadMsgsEx() Successfully read %u PASSTHRU_MSGs!", result.numMsgs);
            return STATUS_NOERROR;
        }
    }
    Log("PassThruReadMsgsEx() failed with status %d.", static_cast<int>(status));
    Log("PassThruReadMsgsEx() returning status %d [%s].", static_cast<int>(status), GetStatusName(status));
    if (status != ERR_FAILED && result.numMsgs == 0)
        SetLastErrorText(Format("Device returned error %u.", status));
    return status;
}

}  // namespace qlq
