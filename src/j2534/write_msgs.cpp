// Writing messages: as many flattened messages as fit go into one request of at most 5020 bytes,
// request after request, until all are taken, the device refuses, or it takes fewer than it got.
#include <algorithm>

#include "device/device_call.h"
#include "device/hbxj2534_class.h"
#include "device/request_builder.h"
#include "device/status_text.h"
#include "device/trace_pointer.h"
#include "foundation/byte_order.h"
#include "j2534/flatten.h"
#include "j2534/j2534_operations.h"
#include "qlq432/j2534.h"

namespace qlq {
namespace {

constexpr uint32_t kWaitForTxCompletion = 0x1;
constexpr uint32_t kFirstWriteRequest = 0x2;
constexpr uint32_t kMaxWriteRequestSize = 5020;
constexpr uint32_t kWriteHeaderSize = 16;
constexpr uint32_t kWriteResponseSlackMs = 500;
// Both offsets point into the header the worker writes as four words: channel ID at 0, message
// count at 4, timeout at 8, flags at 12. They must move together with that order.
constexpr size_t kNumMsgsOffset = 4;
constexpr size_t kWriteFlagsOffset = 12;

// Older revisions know only the fixed types: the narrowest one that holds the message's values.
uint8_t WriteFlattenType(uint32_t protocolRevision, const PassThruMsgView& msg) {
    if (protocolRevision >= 2)
        return kFlattenTypeVariable;
    const uint32_t largest = std::max({msg.ProtocolID, msg.TxFlags, msg.DataSize});
    if (largest < 0x100)
        return kFlattenTypeTx8;
    if (largest > 0xFFFF)
        return kFlattenTypeTx32;
    return kFlattenTypeTx16;
}

// One PASS_THRU_WRITE_MSGS request. `count` goes in as the messages left and comes out as the
// messages the device reported written; `status` is set on every failure but the partial write.
bool PassThruWriteMsgs_Worker(HBXJ2534Class& device, uint32_t channelId, const PassThruMsgArray& msgs,
                              uint32_t& count, uint32_t timeout, uint32_t writeFlags, uint32_t& status,
                              uint32_t maxRequestSize) {
    DeviceCall call(device, "PassThruWriteMsgs_Worker");
    const auto fail = [&](uint32_t s, const char* line, const char* text) {
        status = call.Fail(s, line, text);
        return false;
    };
    const uint32_t asked = count;
    count = 0;
    device.Log("PassThruWriteMsgs_Worker() Attempting to write %u messages.", asked);
    static const char* const kBufferFailed = "PassThruWriteMsgs_Worker() Failed writing to memory buffer!";

    // The messages are flattened straight into the packet that is sent: room for the largest request
    // and the message that overflows it.
    RequestBuilder builder = call.Request();
    uint8_t* request = builder.Room(maxRequestSize + kFlattenMaxSize);
    if (request == nullptr)
        return fail(ERR_FAILED, kBufferFailed, "Failed writing to memory buffer.");
    const uint32_t header[] = {channelId, asked, timeout, writeFlags};
    for (size_t i = 0; i < 4; ++i) WriteBE32(request + 4 * i, header[i]);
    uint32_t requestLength = kWriteHeaderSize;
    const PTraceSink trace = device.GetTrace();
    const uint32_t revision = device.GetProtocolRevision();
    uint32_t fitted = 0;
    while (fitted < asked) {
        // The records were filled long before; without this each one is a wait on memory.
        msgs.PrefetchAhead(fitted, asked);
        const PassThruMsgView msg = msgs[fitted];
        const size_t size = FlattenPassThruMsgStructureInto(request + requestLength, msg,
                                                            WriteFlattenType(revision, msg), trace);
        if (size == 0)
            return fail(ERR_FAILED, kBufferFailed, "Failed writing to memory buffer.");
        // The message that overflows stays in the buffer beyond the request length and is not sent.
        if (requestLength + size > maxRequestSize)
            break;
        requestLength += uint32_t(size);
        ++fitted;
    }
    if (fitted == 0)
        return fail(ERR_FAILED, "PassThruWriteMsgs_Worker() Couldn't fit any messages into the buffer!",
                    "Failed writing to memory buffer.");
    builder.Commit(requestLength);
    device.Log("PassThruWriteMsgs_Worker() Fit %u messages into request buffer.", fitted);
    WriteBE32(request + kNumMsgsOffset, fitted);
    if (fitted < asked && (writeFlags & kWaitForTxCompletion)) {
        // Only the request that carries every remaining message may wait for their transmission.
        device.Log(
            "PassThruWriteMsgs_Worker() Removing WAIT_FOR_TX_COMPLETION flag due to low "
            "MessageCountInBuffer.");
        writeFlags &= ~kWaitForTxCompletion;
        WriteBE32(request + kWriteFlagsOffset, writeFlags);
    }

    const CommandPacketView* response = device.SendByteProtocolCommand(
        kCmdPassThruWriteMsgs, kPacketSequenced, ResponseTimeoutAfter(timeout, kWriteResponseSlackMs));
    if (response == nullptr) {
        status = call.NoResponse();
        return false;
    }
    if (response->Data.size() < 8)
        return fail(ERR_FAILED, "PassThruWriteMsgs_Worker() Invalid response!",
                    "Invalid response from device.");
    const uint32_t deviceStatus = ReadBE32(response->Data.data());
    const uint32_t written = ReadBE32(response->Data.data() + 4);
    // A device cannot have written messages that this request did not carry.
    count = std::min(written, fitted);
    if (deviceStatus != STATUS_NOERROR) {
        device.Log("PassThruWriteMsgs_Worker() command failed with status %d [%s].",
                   static_cast<int>(deviceStatus), GetStatusName(deviceStatus));
        if (deviceStatus != ERR_FAILED)
            device.SetLastErrorText(Format("Device returned error %u.", deviceStatus));
        status = deviceStatus;
        return false;
    }
    // A waiting request that took nothing would be sent again and again: it ends the call instead.
    if ((writeFlags & kWaitForTxCompletion) && written > 0) {
        device.Log(
            "PassThruWriteMsgs_Worker() Successfully wrote %u PASSTHRU_MSGs (in one or more commands)!",
            written);
        return true;
    }
    if (!(writeFlags & kWaitForTxCompletion) && written == fitted) {
        device.Log("PassThruWriteMsgs_Worker() Successfully wrote %u PASSTHRU_MSGs!", written);
        return true;
    }
    device.Log(
        "PassThruWriteMsgs_Worker() Only wrote %u messages when we sent down %u messages! Returning FALSE...",
        written, fitted);
    status = STATUS_NOERROR;
    return false;
}

}  // namespace

uint32_t PassThruWriteMsgs(HBXJ2534Class& device, uint32_t channelId, PassThruMsgArray msgs,
                           uint32_t* numMsgs, uint32_t timeout) {
    device.Log("PassThruWriteMsgs() ChannelID = 0x%08x pMsg = 0x%08x pNumMsgs = 0x%08x Timeout = %u",
               channelId, TracePointer(msgs.Address()), TracePointer(numMsgs), timeout);
    const uint32_t writeFlags = timeout != 0 ? kWaitForTxCompletion : 0;
    device.Log("PassThruWriteMsgs() Forwarding call to PassThruWriteMsgsEx() using write flags: 0x%08x",
               writeFlags);
    return PassThruWriteMsgsEx(device, channelId, msgs, numMsgs, timeout, writeFlags);
}

uint32_t PassThruWriteMsgsEx(HBXJ2534Class& device, uint32_t channelId, PassThruMsgArray msgs,
                             uint32_t* numMsgs, uint32_t timeout, uint32_t writeFlags) {
    device.Log(
        "PassThruWriteMsgsEx() ChannelID = 0x%08x pMsg = 0x%08x pNumMsgs = 0x%08x Timeout = %u WriteFlags = "
        "0x%08x",
        channelId, TracePointer(msgs.Address()), TracePointer(numMsgs), timeout, writeFlags);
    DeviceCall call(device, "PassThruWriteMsgsEx");
    if (!call.CheckPointer(numMsgs, "pNumMsgs"))
        return call.Status();
    const uint32_t requested = *numMsgs;
    *numMsgs = 0;
    // The count is a signed value: from 0x80000000 on nothing is written (nor dumped).
    const int32_t count = static_cast<int32_t>(requested);
    if (device.GetTrace().Wants(kTraceWriteMessages) && msgs.Address() != nullptr && count > 0) {
        device.Log("Dumping %u PASSTHRU_MSGs:", requested);
        for (uint32_t i = 0; i < requested; ++i) {
            device.Log("PASSTHRU_MSG[%u]:", i);
            device.DumpPassThruMsg(msgs[i]);
        }
    }
    if (!call.CheckOpen() || !call.CheckChannelId(channelId) || !call.CheckPointer(msgs.Address(), "pMsg"))
        return call.Status();

    // A message that cannot be flattened is refused before any request is sent, wherever it lies.
    const PTraceSink trace = device.GetTrace();
    for (int32_t i = 0; i < count && !msgs.DataSizesChecked(); ++i) {
        msgs.PrefetchAhead(size_t(i), size_t(count));
        if (!FlattenableDataSize(msgs[size_t(i)], trace))
            return call.Fail(ERR_FAILED, "PassThruWriteMsgsEx() Failed writing to memory buffer!",
                             "Failed writing to memory buffer.");
    }

    device.Log("PassThruWriteMsgsEx() Writing messages through worker...");
    const uint64_t start = device.Clock().NowMs();
    uint32_t written = 0;
    int32_t remaining = count;
    uint32_t status = STATUS_NOERROR;
    bool first = true;
    while (remaining > 0) {
        uint32_t flags = writeFlags;
        if (first && (writeFlags & kWaitForTxCompletion))
            flags |= kFirstWriteRequest;
        first = false;
        status = STATUS_NOERROR;
        uint32_t taken = static_cast<uint32_t>(remaining);
        const uint64_t elapsed = device.Clock().NowMs() - start;
        const uint32_t left = elapsed < timeout ? static_cast<uint32_t>(timeout - elapsed) : 0;
        const bool ok = PassThruWriteMsgs_Worker(device, channelId, msgs.From(written), taken, left, flags,
                                                 status, kMaxWriteRequestSize);
        taken = std::min(taken, static_cast<uint32_t>(remaining));
        written += taken;
        if (!ok) {
            device.Log("PassThruWriteMsgsEx() Worker failed with status %d [%s], bailing out!",
                       static_cast<int>(status), GetStatusName(status));
            break;
        }
        remaining -= static_cast<int32_t>(taken);
    }
    *numMsgs = std::min(written, requested);
    if (status != STATUS_NOERROR)
        device.Log("PassThruWriteMsgsEx() failed with status %d [%s].", static_cast<int>(status),
                   GetStatusName(status));
    else
        device.Log("PassThruWriteMsgsEx() Successfully wrote %u PASSTHRU_MSGs!", *numMsgs);
    return status;
}

}  // namespace qlq
