// PassThruIoctl: one entry point, a fixed table from IoctlID to handler. The IoctlID travels in
// every request, so one handler can serve several IoctlIDs.
#include "j2534/ioctl_dispatch.h"

#include "device/device_call.h"
#include "device/hbxj2534_class.h"
#include "j2534/standard_ioctls.h"
#include "j2534/trace_pointer.h"
#include "qlq432/j2534.h"

namespace qlq {
namespace {

// The vendor IoctlIDs are routed but not served yet; each answers without talking to the device.
uint32_t PassThruIoctl_VendorNotSupported(HBXJ2534Class& device, uint32_t, uint32_t, void*, void*) {
    return DeviceCall(device, "PassThruIoctl").Fail(ERR_NOT_SUPPORTED, "Not supported!", "Not supported.");
}

constexpr IoctlRoute kIoctlRoutes[] = {
    {GET_CONFIG, "GET_CONFIG", PassThruIoctl_GetConfig},
    {SET_CONFIG, "SET_CONFIG", PassThruIoctl_SetConfig},
    {READ_VBATT, "READ_VBATT", PassThruIoctl_ReadVBatt},
    {FIVE_BAUD_INIT, "FIVE_BAUD_INIT", PassThruIoctl_FiveBaudInit},
    {FAST_INIT, "FAST_INIT", PassThruIoctl_FastInit},
    {CLEAR_TX_BUFFER, "CLEAR_TX_BUFFER", PassThruIoctl_ClearTxBuffer},
    {CLEAR_RX_BUFFER, "CLEAR_RX_BUFFER", PassThruIoctl_ClearRxBuffer},
    {CLEAR_PERIODIC_MSGS, "CLEAR_PERIODIC_MSGS", PassThruIoctl_ClearPeriodicMsgs},
    {CLEAR_MSG_FILTERS, "CLEAR_MSG_FILTERS", PassThruIoctl_ClearMsgFilters},
    {CLEAR_FUNCT_MSG_LOOKUP_TABLE, "CLEAR_FUNCT_MSG_LOOKUP_TABLE", PassThruIoctl_ClearFunctMsgLookupTable},
    {ADD_TO_FUNCT_MSG_LOOKUP_TABLE, "ADD_TO_FUNCT_MSG_LOOKUP_TABLE", PassThruIoctl_AddToFunctMsgLookupTable},
    {DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE, "DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE",
     PassThruIoctl_DeleteFromFunctMsgLookupTable},
    {READ_PROG_VOLTAGE, "READ_PROG_VOLTAGE", PassThruIoctl_ReadProgVoltage},
    {0xF0AB0001, "HBX_IOCTL_GET_DEVICE_INFO", PassThruIoctl_VendorNotSupported},
    {0xF0AB0002, "HBX_IOCTL_GET_USER_DATA_STORAGE_INFO", PassThruIoctl_VendorNotSupported},
    {0xF0AB0003, "HBX_IOCTL_GET_USER_DATA_ITEM_SIZE", PassThruIoctl_VendorNotSupported},
    {0xF0AB0004, "HBX_IOCTL_READ_USER_DATA_ITEM", PassThruIoctl_VendorNotSupported},
    {0xF0AB0005, "HBX_IOCTL_WRITE_USER_DATA_ITEM", PassThruIoctl_VendorNotSupported},
    {0xF0AB0006, "HBX_IOCTL_ERASE_USER_DATA_ITEM", PassThruIoctl_VendorNotSupported},
    {0xF0AB0007, "HBX_IOCTL_GET_J1850_VPW_STATS", PassThruIoctl_VendorNotSupported},
    {0xF0AB0008, "HBX_IOCTL_GET_CAN_STATS", PassThruIoctl_VendorNotSupported},
    {0xF0AB0009, "HBX_IOCTL_GET_ORVANE_INFO", PassThruIoctl_VendorNotSupported},
    {0xF0AB000A, "HBX_IOCTL_GET_ORVANE_DISPLAY_INFO", PassThruIoctl_VendorNotSupported},
    {0xF0AB000B, "HBX_IOCTL_GET_ORVANE_PID_INFO", PassThruIoctl_VendorNotSupported},
    {0xF0AB000C, "HBX_IOCTL_GET_ORVANE_DEFAULT_PAGE_DEFINITION", PassThruIoctl_VendorNotSupported},
    {0xF0AB000D, "HBX_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA", PassThruIoctl_VendorNotSupported},
    {0xF0AB000E, "HBX_IOCTL_GENERATE_J1850_ACTIVE_BREAK", PassThruIoctl_VendorNotSupported},
    {0xF0AB000F, "HBX_IOCTL_GET_J1850_PWM_STATS", PassThruIoctl_VendorNotSupported},
    {0xF0AB0010, "OV_IOCTL_ENABLE_PROTOCOL_WAVEFORM_ANALYSIS", PassThruIoctl_VendorNotSupported},
    {0xF0AB0020, "OV_IOCTL_FLEETLOGGER_GET_PID_COUNT", PassThruIoctl_VendorNotSupported},
    {0xF0AB0021, "OV_IOCTL_FLEETLOGGER_DELETE_ALL_PIDS", PassThruIoctl_VendorNotSupported},
    {0xF0AB0022, "OV_IOCTL_FLEETLOGGER_DELETE_SINGLE_PID", PassThruIoctl_VendorNotSupported},
    {0xF0AB0023, "OV_IOCTL_FLEETLOGGER_GET_PID_KEY", PassThruIoctl_VendorNotSupported},
    {0xF0AB0024, "OV_IOCTL_FLEETLOGGER_GET_PID_KEY_LIST", PassThruIoctl_VendorNotSupported},
    {0xF0AB0025, "OV_IOCTL_FLEETLOGGER_ADD_PID", PassThruIoctl_VendorNotSupported},
    {0xF0AB0026, "OV_IOCTL_FLEETLOGGER_START_DATA_STREAMING", PassThruIoctl_VendorNotSupported},
    {0xF0AB0027, "OV_IOCTL_FLEETLOGGER_STOP_DATA_STREAMING", PassThruIoctl_VendorNotSupported},
    {0xF0AB0050, "OV_IOCTL_REGISTER_OUT_OF_BAND_COMMAND", PassThruIoctl_VendorNotSupported},
    {0xF0AB0051, "OV_IOCTL_UNREGISTER_OUT_OF_BAND_COMMAND", PassThruIoctl_VendorNotSupported},
    {0xF0AB0052, "OV_IOCTL_UNREGISTER_ALL_OUT_OF_BAND_COMMANDS", PassThruIoctl_VendorNotSupported},
    {0xF0AB0053, "OV_IOCTL_QUERY_OUT_OF_BAND_COMMAND", PassThruIoctl_VendorNotSupported},
};

}  // namespace

const IoctlRoute* FindIoctlRoute(uint32_t ioctlId) {
    for (const IoctlRoute& route : kIoctlRoutes)
        if (route.ioctlId == ioctlId)
            return &route;
    return nullptr;
}

uint32_t HBXJ2534Class::PassThruIoctl(uint32_t id, uint32_t ioctlId, void* input, void* output) {
    Log("PassThruIoctl() ChannelID = 0x%08x IoctlID = 0x%02X pInput = 0x%08x pOutput = 0x%08x", id, ioctlId,
        TracePointer(input), TracePointer(output));
    const IoctlRoute* route = FindIoctlRoute(ioctlId);
    if (route == nullptr)
        return DeviceCall(*this, "PassThruIoctl")
            .Fail(ERR_INVALID_IOCTL_ID, "Unknown IoctlID!", "Unknown IOCTL.");
    Log("PassThruIoctl() IoctlID = %s", route->name);
    return route->handler(*this, id, ioctlId, input, output);
}

}  // namespace qlq
