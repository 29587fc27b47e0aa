#include "device/ioctl_call.h"

#include "device/trace_pointer.h"
#include "qlq432/j2534.h"

namespace qlq {

const IoctlRoute* IoctlTable::Find(uint32_t ioctlId) const {
    for (size_t i = 0; i < count; ++i)
        if (routes[i].ioctlId == ioctlId)
            return &routes[i];
    return nullptr;
}

uint32_t DispatchIoctl(HBXJ2534Class& device, std::initializer_list<IoctlTable> tables, uint32_t id,
                       uint32_t ioctlId, void* input, void* output) {
    device.Log("PassThruIoctl() ChannelID = 0x%08x IoctlID = 0x%02X pInput = 0x%08x pOutput = 0x%08x", id,
               ioctlId, TracePointer(input), TracePointer(output));
    for (const IoctlTable& table : tables) {
        if (const IoctlRoute* route = table.Find(ioctlId)) {
            device.Log("PassThruIoctl() IoctlID = %s", route->name);
            return route->handler(device, id, ioctlId, input, output);
        }
    }
    return DeviceCall(device, "PassThruIoctl")
        .Fail(ERR_INVALID_IOCTL_ID, "Unknown IoctlID!", "Unknown IOCTL.");
}

RequestBuilder BeginIoctlRequest(DeviceCall& call, uint32_t id, uint32_t ioctlId,
                                 std::initializer_list<uint32_t> payload) {
    RequestBuilder request = call.Request();
    request.Word(id).Word(ioctlId).Words(payload);
    return request;
}

const CommandPacketView* IoctlExchange(DeviceCall& call, size_t minimumLength, uint32_t responseTimeoutMs) {
    DeviceCall::Options options;
    options.sendingLine = false;
    options.responseTimeoutMs = responseTimeoutMs;
    return call.WithOptions(options).SendRequest(kCmdPassThruIoctl, minimumLength);
}

}  // namespace qlq
