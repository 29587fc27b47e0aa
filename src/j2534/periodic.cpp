// Periodic messages live on the device: the library checks what it can judge, sends one command
// and hands back the identifier the device chose.
#include "device/device_call.h"
#include "device/hbxj2534_class.h"
#include "device/request_builder.h"
#include "device/trace_pointer.h"
#include "j2534/device_objects.h"
#include "j2534/flatten.h"
#include "j2534/j2534_operations.h"
#include "qlq432/j2534.h"

namespace qlq {
namespace {

// Both limits are inclusive: 5 and 65535 are accepted, 4 and 65536 are refused with
// ERR_INVALID_TIME_INTERVAL.
constexpr uint32_t kMinTimeIntervalMs = 5;
constexpr uint32_t kMaxTimeIntervalMs = 65535;

}  // namespace

uint32_t PassThruStartPeriodicMsg(HBXJ2534Class& device, uint32_t channelId, const PassThruMsg* msg,
                                  uint32_t* msgId, uint32_t timeInterval) {
    device.Log(
        "PassThruStartPeriodicMsg() ChannelID = 0x%08x pMsg = 0x%08x pMsgID = 0x%08x TimeInterval = %u",
        channelId, TracePointer(msg), TracePointer(msgId), timeInterval);
    if (device.GetTrace().Wants(kTracePeriodicMessages)) {
        device.Log("Dumping periodic msg:");
        device.DumpPassThruMsg(msg);
    }
    DeviceCall call(device, "PassThruStartPeriodicMsg");
    if (!call.CheckOpen() || !call.CheckChannelId(channelId) || !call.CheckPointer(msg, "pMsg") ||
        !call.CheckPointer(msgId, "pMsgID"))
        return call.Status();
    if (timeInterval < kMinTimeIntervalMs || timeInterval > kMaxTimeIntervalMs)
        return call.Fail(ERR_INVALID_TIME_INTERVAL, "Invalid periodic message time interval!", "");

    device.Log("PassThruStartPeriodicMsg() Sending PASS_THRU_START_PERIODIC_MSG command...");
    RequestBuilder request = call.Request();
    request.Words({channelId, timeInterval});
    if (!FlattenPassThruMsgStructureIntoRequest(request, ViewOf(*msg), kFlattenTypeFull, device.GetTrace()))
        return call.Fail(ERR_FAILED, "PassThruStartPeriodicMsg() Failed writing to memory buffer!",
                         "Failed writing to memory buffer.");
    return StartDeviceObject(
        device, call, kCmdPassThruStartPeriodicMsg,
        "PassThruStartPeriodicMsg() Successfully started periodic message! MessageID = 0x%08X", msgId);
}

uint32_t PassThruStopPeriodicMsg(HBXJ2534Class& device, uint32_t channelId, uint32_t msgId) {
    device.Log("PassThruStopPeriodicMsg() ChannelID = 0x%08x MsgID = 0x%08x", channelId, msgId);
    return StopDeviceObject(device, "PassThruStopPeriodicMsg", kCmdPassThruStopPeriodicMsg, channelId, msgId,
                            "PassThruStopPeriodicMsg() Successfully stopped periodic message!");
}

}  // namespace qlq
