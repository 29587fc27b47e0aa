// Message filters live on the device: the library checks the filter type and which messages are
// given, sends one command and hands back the identifier the device chose.
#include "device/device_call.h"
#include "device/hbxj2534_class.h"
#include "device/request_builder.h"
#include "device/trace_pointer.h"
#include "j2534/device_objects.h"
#include "j2534/flatten.h"
#include "j2534/j2534_operations.h"
#include "qlq432/j2534.h"

namespace qlq {

uint32_t PassThruStartMsgFilter(HBXJ2534Class& device, uint32_t channelId, uint32_t filterType,
                                const PassThruMsg* mask, const PassThruMsg* pattern,
                                const PassThruMsg* flowControl, uint32_t* filterId) {
    device.Log(
        "PassThruStartMsgFilter() ChannelID = 0x%08x FilterType = 0x%02X pMaskMsg = 0x%08x pPatternMsg = "
        "0x%08x "
        "pFlowControlMsg = 0x%08x pFilterID = 0x%08x",
        channelId, filterType, TracePointer(mask), TracePointer(pattern), TracePointer(flowControl),
        TracePointer(filterId));
    if (device.GetTrace().Wants(kTraceFilterMessages)) {
        device.Log("Dumping mask msg:");
        device.DumpPassThruMsg(mask);
        device.Log("Dumping pattern msg:");
        device.DumpPassThruMsg(pattern);
        device.Log("Dumping flow control msg:");
        device.DumpPassThruMsg(flowControl);
    }
    DeviceCall call(device, "PassThruStartMsgFilter");
    if (!call.CheckOpen() || !call.CheckChannelId(channelId))
        return call.Status();
    if (filterType != PASS_FILTER && filterType != BLOCK_FILTER && filterType != FLOW_CONTROL_FILTER)
        return call.Fail(ERR_FAILED, "PassThruStartMsgFilter() This is not a supported filter type!",
                         "Unsupported filter type.");
    if (!call.CheckPointer(mask, "pMaskMsg") || !call.CheckPointer(pattern, "pPatternMsg"))
        return call.Status();
    const bool withFlowControl = filterType == FLOW_CONTROL_FILTER;
    if (withFlowControl && !call.CheckPointer(flowControl, "pFlowControlMsg"))
        return call.Status();
    if (!withFlowControl && flowControl != nullptr)
        return call.Fail(ERR_NULL_PARAMETER, "pFlowControlMsg is *NOT* NULL!",
                         "non-NULL parameter passed to API.");
    if (!call.CheckPointer(filterId, "pFilterID"))
        return call.Status();

    device.Log("PassThruStartMsgFilter() Sending PASS_THRU_START_MSG_FILTER command...");
    RequestBuilder request = call.Request();
    request.Words({channelId, filterType});
    const PTraceSink trace = device.GetTrace();
    bool built = FlattenPassThruMsgStructureIntoRequest(request, ViewOf(*mask), kFlattenTypeFull, trace) &&
                 FlattenPassThruMsgStructureIntoRequest(request, ViewOf(*pattern), kFlattenTypeFull, trace);
    if (built && withFlowControl)
        built =
            FlattenPassThruMsgStructureIntoRequest(request, ViewOf(*flowControl), kFlattenTypeFull, trace);
    if (!built)
        return call.Fail(ERR_FAILED, "PassThruStartMsgFilter() Failed writing to memory buffer!",
                         "Failed writing to memory buffer.");
    return StartDeviceObject(
        device, call, kCmdPassThruStartMsgFilter,
        "PassThruStartMsgFilter() Successfully started message filter! FilterID = 0x%08X", filterId);
}

uint32_t PassThruStopMsgFilter(HBXJ2534Class& device, uint32_t channelId, uint32_t filterId) {
    device.Log("PassThruStopMsgFilter() ChannelID = 0x%08x FilterID = 0x%08x", channelId, filterId);
    return StopDeviceObject(device, "PassThruStopMsgFilter", kCmdPassThruStopMsgFilter, channelId, filterId,
                            "PassThruStopMsgFilter() Successfully stopped message filter!");
}

}  // namespace qlq
