// Connecting and disconnecting protocol channels. The device allocates each channel and names it;
// the instance keeps one record per channel so that every channel operation can refuse an
// identifier the device never gave.
#include <algorithm>

#include "device/device_call.h"
#include "device/hbxj2534_class.h"
#include "device/trace_pointer.h"
#include "foundation/byte_order.h"
#include "j2534/j2534_operations.h"
#include "qlq432/j2534.h"

namespace qlq {

uint32_t PassThruConnect(HBXJ2534Class& device, uint32_t deviceId, uint32_t protocolId, uint32_t flags,
                         uint32_t baudRate, uint32_t* channelId) {
    device.Log(
        "PassThruConnect() DeviceID = 0x%08x ProtocolID = 0x%02X Flags = 0x%08X BaudRate = %u "
        "pChannelID = 0x%08x",
        deviceId, protocolId, flags, baudRate, TracePointer(channelId));
    DeviceCall call(device, "PassThruConnect");
    if (!call.CheckOpen() || !call.CheckDeviceId(deviceId) || !call.CheckPointer(channelId, "pChannelID"))
        return call.Status();
    call.Request().Words({deviceId, protocolId, flags, baudRate});
    const CommandPacketView* response = call.SendRequest(kCmdPassThruConnect, 8);
    if (response == nullptr)
        return call.Status();
    const uint32_t id = ReadBE32(response->Data.data() + 4);
    device.Log("PassThruConnect() Successfully opened J2534 protocol channel! ChannelID = 0x%08X", id);
    device.Channels().push_back(ChannelRecord{id, protocolId, flags});
    *channelId = id;
    return STATUS_NOERROR;
}

uint32_t PassThruDisconnect(HBXJ2534Class& device, uint32_t channelId) {
    device.Log("PassThruDisconnect() ChannelID = 0x%08x", channelId);
    DeviceCall call(device, "PassThruDisconnect");
    if (!call.CheckOpen() || !call.CheckChannelId(channelId))
        return call.Status();
    call.Request().Word(channelId);
    if (call.SendRequest(kCmdPassThruDisconnect) == nullptr)
        return call.Status();
    const auto record =
        std::find_if(device.Channels().begin(), device.Channels().end(),
                     [channelId](const ChannelRecord& c) { return c.channelId == channelId; });
    device.Channels().erase(record);
    device.Log("PassThruDisconnect() Successfully disconnected J2534 protocol channel! ChannelID = 0x%08X",
               channelId);
    return STATUS_NOERROR;
}

}  // namespace qlq
