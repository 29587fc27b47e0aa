// Reading received messages. The library keeps no receive buffer of its own: each call asks the
// device for at most the caller's count and unflattens what comes back straight into the caller's
// records.
#include <algorithm>

#include "device/device_call.h"
#include "device/hbxj2534_class.h"
#include "device/request_builder.h"
#include "device/status_text.h"
#include "device/trace_pointer.h"
#include "foundation/byte_order.h"
#include "j2534/j2534_operations.h"
#include "j2534/read_response.h"
#include "qlq432/j2534.h"

namespace qlq {
namespace {

constexpr uint32_t kReadResponseSlackMs = 500;
static_assert((kMaxPacketDataLength - 9) / 4 < kMaxMessagesPerRead, "a read response fits the records");

// The trace lines of the parse, each written as its bytes are read.
class ReadTraceLines : public ReadResponseObserver {
  public:
    ReadTraceLines(HBXJ2534Class& device, bool dump) : device_(device), dump_(dump) {}

    void CountRead(uint32_t numMsgs) override {
        device_.Log("PassThruReadMsgsEx() Read %u PASSTHRU_MSGs from device.", numMsgs);
        if (dump_ && !listed_)
            device_.Log("Dumping %u PASSTHRU_MSGs:", numMsgs);
    }
    void ListBegins() override {
        listed_ = true;
        if (dump_)
            device_.Log("Dumping returned PASSTHRU_MSGs:");
    }
    void MessageRead(uint32_t index, bool overflow, const PassThruMsgSink& record) override {
        if (!dump_)
            return;
        if (overflow)
            device_.Log("PASSTHRU_MSG[OVERFLOW: %u]:", index);
        else
            device_.Log("PASSTHRU_MSG[%u]:", index);
        device_.DumpPassThruMsg(record.View());
    }

  private:
    HBXJ2534Class& device_;
    const bool dump_;
    bool listed_ = false;
};

}  // namespace

uint32_t PassThruReadMsgs(HBXJ2534Class& device, uint32_t channelId, PassThruMsgSinkArray msgs,
                          uint32_t* numMsgs, uint32_t timeout) {
    device.Log("PassThruReadMsgs() ChannelID = 0x%08x pMsg = 0x%08x pNumMsgs = 0x%08x Timeout = %u",
               channelId, TracePointer(msgs.Address()), TracePointer(numMsgs), timeout);
    device.Log("PassThruReadMsgs() Forwarding call to PassThruReadMsgsEx() using read flags: 0x%08x", 0u);
    return PassThruReadMsgsEx(device, channelId, msgs, numMsgs, timeout, 0);
}

uint32_t PassThruReadMsgsEx(HBXJ2534Class& device, uint32_t channelId, PassThruMsgSinkArray msgs,
                            uint32_t* numMsgs, uint32_t timeout, uint32_t readFlags) {
    device.Log(
        "PassThruReadMsgsEx() ChannelID = 0x%08x pMsg = 0x%08x pNumMsgs = 0x%08x Timeout = %u ReadFlags = "
        "0x%08x",
        channelId, TracePointer(msgs.Address()), TracePointer(numMsgs), timeout, readFlags);
    DeviceCall call(device, "PassThruReadMsgsEx");
    if (!call.CheckPointer(numMsgs, "pNumMsgs"))
        return call.Status();
    const uint32_t requested = *numMsgs;
    // What the caller's records can take: the device is asked for the caller's count.
    const uint32_t room = std::min(requested, kMaxMessagesPerRead);
    *numMsgs = 0;
    if (!call.CheckOpen() || !call.CheckChannelId(channelId) || !call.CheckPointer(msgs.Address(), "pMsg"))
        return call.Status();

    RequestBuilder request = call.Request();
    request.Words({channelId, requested, timeout, readFlags});
    if (device.GetProtocolRevision() >= kRevisionWithResponseType)
        request.Byte(0x01);
    device.Log("PassThruReadMsgsEx() Sending PASS_THRU_READ_MSGS command...");
    const CommandPacketView* response = device.SendByteProtocolCommand(
        kCmdPassThruReadMsgs, kPacketSequenced, ResponseTimeoutAfter(timeout, kReadResponseSlackMs));
    if (response == nullptr)
        return call.NoResponse();

    const PTraceSink trace = device.GetTrace();
    ReadTraceLines lines(device, trace.Wants(kTraceReadMessages));
    const ReadResponse result =
        ParseReadResponse(response->Data.data(), response->Data.size(), device.GetProtocolRevision(),
                          ReadTarget{msgs, room, trace, &lines});
    switch (result.fault) {
        case ReadResponseFault::None:
            break;
        case ReadResponseFault::TooShort:
            return call.InvalidResponse();
        case ReadResponseFault::UnknownType:
            return call.Fail(
                ERR_FAILED,
                Format("PassThruReadMsgsEx() Invalid response! ReadMsgsResponseType = 0x%02X", result.type),
                "Invalid response from device.");
        case ReadResponseFault::InvalidMessage:
            return call.Fail(ERR_FAILED, "PassThruReadMsgsEx() Invalid message response!",
                             "Invalid message response from device.");
    }

    uint32_t status = result.status;
    if (result.numMsgs > room) {
        device.Log(
            "PassThruReadMsgsEx() Received more messages than requested! Device returned %u messages and we "
            "only "
            "asked for %u.",
            result.numMsgs, room);
        device.Log("PassThruReadMsgsEx() returning ERR_BUFFER_OVERFLOW.");
        *numMsgs = room;
        status = ERR_BUFFER_OVERFLOW;
    } else {
        *numMsgs = result.numMsgs;
        if (status == STATUS_NOERROR) {
            device.Log("PassThruReadMsgsEx() Successfully read %u PASSTHRU_MSGs!", result.numMsgs);
            return STATUS_NOERROR;
        }
    }
    device.Log("PassThruReadMsgsEx() failed with status %d.", static_cast<int>(status));
    device.Log("PassThruReadMsgsEx() returning status %d [%s].", static_cast<int>(status),
               GetStatusName(status));
    if (status != ERR_FAILED && result.numMsgs == 0)
        device.SetLastErrorText(Format("Device returned error %u.", status));
    return status;
}

}  // namespace qlq
