#include "j2534/device_objects.h"

#include "device/hbxj2534_class.h"
#include "foundation/byte_order.h"
#include "qlq432/j2534.h"

namespace qlq {

uint32_t StartDeviceObject(HBXJ2534Class& device, DeviceCall& call, uint16_t command,
                           const char* successFormat, uint32_t* id) {
    DeviceCall::Options options;
    options.sendingLine = false;
    const CommandPacketView* response = call.WithOptions(options).SendRequest(command, 8);
    if (response == nullptr)
        return call.Status();
    const uint32_t chosen = ReadBE32(response->Data.data() + 4);
    device.Log(successFormat, chosen);
    *id = chosen;
    return STATUS_NOERROR;
}

uint32_t StopDeviceObject(HBXJ2534Class& device, const char* method, uint16_t command, uint32_t channelId,
                          uint32_t objectId, const char* successLine) {
    DeviceCall call(device, method);
    if (!call.CheckOpen() || !call.CheckChannelId(channelId))
        return call.Status();
    call.Request().Words({channelId, objectId});
    if (call.SendRequest(command) == nullptr)
        return call.Status();
    device.Log("%s", successLine);
    return STATUS_NOERROR;
}

}  // namespace qlq
