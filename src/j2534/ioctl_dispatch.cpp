// PassThruIoctl: one entry point, a fixed table from IoctlID to handler. The IoctlID travels in
// every request, so one handler can serve several IoctlIDs.
#include "j2534/ioctl_dispatch.h"

#include "device/device_call.h"
#include "device/hbxj2534_class.h"
#include "j2534/standard_ioctls.h"
#include "j2534/trace_pointer.h"
#include "qlq432/j2534.h"
#include "qlq432/j2534_vendor.h"
#include "vendor/vendor_ioctl_route.h"

namespace qlq {
namespace {

// Rows come in two kinds. The standard IoctlIDs name free functions that already have the
// IoctlHandler signature. The vendor ones are member functions of HBXJ2534Class, so
// RouteToVendorHandler is instantiated with the member pointer and the resulting function goes
// into the row. The four USER_DATA_ITEM rows share one member, which can tell size, read, write
// and erase apart by the ioctlId handed to it. The name is a separate literal, so it has to be
// kept in step with the constant by hand.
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
    {HBX_IOCTL_GET_DEVICE_INFO, "HBX_IOCTL_GET_DEVICE_INFO",
     RouteToVendorHandler<&HBXJ2534Class::PassThruIoctl_HBX_GetDeviceInfo>},
    {HBX_IOCTL_GET_USER_DATA_STORAGE_INFO, "HBX_IOCTL_GET_USER_DATA_STORAGE_INFO",
     RouteToVendorHandler<&HBXJ2534Class::PassThruIoctl_HBX_GetUserDataStorageInfo>},
    {HBX_IOCTL_GET_USER_DATA_ITEM_SIZE, "HBX_IOCTL_GET_USER_DATA_ITEM_SIZE",
     RouteToVendorHandler<&HBXJ2534Class::PassThruIoctl_HBX_UserDataItemXXX>},
    {HBX_IOCTL_READ_USER_DATA_ITEM, "HBX_IOCTL_READ_USER_DATA_ITEM",
     RouteToVendorHandler<&HBXJ2534Class::PassThruIoctl_HBX_UserDataItemXXX>},
    {HBX_IOCTL_WRITE_USER_DATA_ITEM, "HBX_IOCTL_WRITE_USER_DATA_ITEM",
     RouteToVendorHandler<&HBXJ2534Class::PassThruIoctl_HBX_UserDataItemXXX>},
    {HBX_IOCTL_ERASE_USER_DATA_ITEM, "HBX_IOCTL_ERASE_USER_DATA_ITEM",
     RouteToVendorHandler<&HBXJ2534Class::PassThruIoctl_HBX_UserDataItemXXX>},
    {HBX_IOCTL_GET_J1850_VPW_STATS, "HBX_IOCTL_GET_J1850_VPW_STATS",
     RouteToVendorHandler<&HBXJ2534Class::PassThruIoctl_HBX_GetJ1850VpwStats>},
    {HBX_IOCTL_GET_CAN_STATS, "HBX_IOCTL_GET_CAN_STATS",
     RouteToVendorHandler<&HBXJ2534Class::PassThruIoctl_HBX_GetCANStats>},
    {HBX_IOCTL_GET_ORVANE_INFO, "HBX_IOCTL_GET_ORVANE_INFO",
     RouteToVendorHandler<&HBXJ2534Class::PassThruIoctl_HBX_GetOrvaneInfo>},
    {HBX_IOCTL_GET_ORVANE_DISPLAY_INFO, "HBX_IOCTL_GET_ORVANE_DISPLAY_INFO",
     RouteToVendorHandler<&HBXJ2534Class::PassThruIoctl_HBX_GetOrvaneDisplayInfo>},
    {HBX_IOCTL_GET_ORVANE_PID_INFO, "HBX_IOCTL_GET_ORVANE_PID_INFO",
     RouteToVendorHandler<&HBXJ2534Class::PassThruIoctl_HBX_GetOrvanePidInfo>},
    {HBX_IOCTL_GET_ORVANE_DEFAULT_PAGE_DEFINITION, "HBX_IOCTL_GET_ORVANE_DEFAULT_PAGE_DEFINITION",
     RouteToVendorHandler<&HBXJ2534Class::PassThruIoctl_HBX_GetOrvaneDefaultPageDefinition>},
    {HBX_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA, "HBX_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA",
     RouteToVendorHandler<&HBXJ2534Class::PassThruIoctl_HBX_ReformatUserDataStorageArea>},
    {HBX_IOCTL_GENERATE_J1850_ACTIVE_BREAK, "HBX_IOCTL_GENERATE_J1850_ACTIVE_BREAK",
     RouteToVendorHandler<&HBXJ2534Class::PassThruIoctl_HBX_GenerateJ1850ActiveBreak>},
    {HBX_IOCTL_GET_J1850_PWM_STATS, "HBX_IOCTL_GET_J1850_PWM_STATS",
     RouteToVendorHandler<&HBXJ2534Class::PassThruIoctl_HBX_GetJ1850PwmStats>},
    {OV_IOCTL_ENABLE_PROTOCOL_WAVEFORM_ANALYSIS, "OV_IOCTL_ENABLE_PROTOCOL_WAVEFORM_ANALYSIS",
     RouteToVendorHandler<&HBXJ2534Class::PassThruIoctl_OV_EnableProtocolWaveformAnalysis>},
    {OV_IOCTL_FLEETLOGGER_GET_PID_COUNT, "OV_IOCTL_FLEETLOGGER_GET_PID_COUNT",
     RouteToVendorHandler<&HBXJ2534Class::PassThruIoctl_FleetLogger_GetPidCount>},
    {OV_IOCTL_FLEETLOGGER_DELETE_ALL_PIDS, "OV_IOCTL_FLEETLOGGER_DELETE_ALL_PIDS",
     RouteToVendorHandler<&HBXJ2534Class::PassThruIoctl_FleetLogger_DeleteAllPids>},
    {OV_IOCTL_FLEETLOGGER_DELETE_SINGLE_PID, "OV_IOCTL_FLEETLOGGER_DELETE_SINGLE_PID",
     RouteToVendorHandler<&HBXJ2534Class::PassThruIoctl_FleetLogger_DeleteSinglePid>},
    {OV_IOCTL_FLEETLOGGER_GET_PID_KEY, "OV_IOCTL_FLEETLOGGER_GET_PID_KEY",
     RouteToVendorHandler<&HBXJ2534Class::PassThruIoctl_FleetLogger_GetPidKey>},
    {OV_IOCTL_FLEETLOGGER_GET_PID_KEY_LIST, "OV_IOCTL_FLEETLOGGER_GET_PID_KEY_LIST",
     RouteToVendorHandler<&HBXJ2534Class::PassThruIoctl_FleetLogger_GetPidKeyList>},
    {OV_IOCTL_FLEETLOGGER_ADD_PID, "OV_IOCTL_FLEETLOGGER_ADD_PID",
     RouteToVendorHandler<&HBXJ2534Class::PassThruIoctl_FleetLogger_AddPid>},
    {OV_IOCTL_FLEETLOGGER_START_DATA_STREAMING, "OV_IOCTL_FLEETLOGGER_START_DATA_STREAMING",
     RouteToVendorHandler<&HBXJ2534Class::PassThruIoctl_FleetLogger_StartDataStreaming>},
    {OV_IOCTL_FLEETLOGGER_STOP_DATA_STREAMING, "OV_IOCTL_FLEETLOGGER_STOP_DATA_STREAMING",
     RouteToVendorHandler<&HBXJ2534Class::PassThruIoctl_FleetLogger_StopDataStreaming>},
    {OV_IOCTL_REGISTER_OUT_OF_BAND_COMMAND, "OV_IOCTL_REGISTER_OUT_OF_BAND_COMMAND",
     RouteToVendorHandler<&HBXJ2534Class::PassThruIoctl_RegisterOutOfBandCommand>},
    {OV_IOCTL_UNREGISTER_OUT_OF_BAND_COMMAND, "OV_IOCTL_UNREGISTER_OUT_OF_BAND_COMMAND",
     RouteToVendorHandler<&HBXJ2534Class::PassThruIoctl_UnregisterOutOfBandCommand>},
    {OV_IOCTL_UNREGISTER_ALL_OUT_OF_BAND_COMMANDS, "OV_IOCTL_UNREGISTER_ALL_OUT_OF_BAND_COMMANDS",
     RouteToVendorHandler<&HBXJ2534Class::PassThruIoctl_UnregisterAllOutOfBandCommands>},
    {OV_IOCTL_QUERY_OUT_OF_BAND_COMMAND, "OV_IOCTL_QUERY_OUT_OF_BAND_COMMAND",
     RouteToVendorHandler<&HBXJ2534Class::PassThruIoctl_QueryOutOfBandCommand>},
};

}  // namespace

// The result points into kIoctlRoutes, which has static storage, so it stays valid for the life of
// the program and callers neither copy nor free it. The table is constant, so concurrent lookups
// cannot disturb each other.
const IoctlRoute* FindIoctlRoute(uint32_t ioctlId) {
    // A linear scan in table order: the first match wins, so a second row with the same ioctlId
    // would never be reached. Row order has no other effect. For 0x03 (READ_VBATT) the scan passes
    // GET_CONFIG and SET_CONFIG and stops at the third row.
    for (const IoctlRoute& route : kIoctlRoutes)
        if (route.ioctlId == ioctlId)
            return &route;
    // Null is the ordinary answer for an unlisted ID; PassThruIoctl turns it into
    // ERR_INVALID_IOCTL_ID.
    return nullptr;
}

// Finds the row and hands all arguments to its handler, whose status is returned unchanged. What
// `id` means depends on the row: ConfigIoctl treats it as a channel, VoltageIoctl as a device,
// although the trace line below labels it ChannelID either way. That is why `id` cannot be checked
// at this level.
uint32_t HBXJ2534Class::PassThruIoctl(uint32_t id, uint32_t ioctlId, void* input, void* output) {
    // The pointers go through TracePointer because %08x expects an unsigned int, not a pointer.
    Log("PassThruIoctl() ChannelID = 0x%08x IoctlID = 0x%02X pInput = 0x%08x pOutput = 0x%08x", id, ioctlId,
        TracePointer(input), TracePointer(output));
    const IoctlRoute* route = FindIoctlRoute(ioctlId);
    // This refusal comes before any handler has run, so an unknown IoctlID gets
    // ERR_INVALID_IOCTL_ID even when the device is not open or `id` is wrong. The DeviceCall is a
    // temporary, needed just for its Fail.
    if (route == nullptr)
        return DeviceCall(*this, "PassThruIoctl")
            .Fail(ERR_INVALID_IOCTL_ID, "Unknown IoctlID!", "Unknown IOCTL.");
    // The route may be dereferenced only after the null check above. This line puts the symbolic
    // name next to the raw number already logged.
    Log("PassThruIoctl() IoctlID = %s", route->name);
    // ioctlId is passed on although the route is already chosen, since shared handlers need it and
    // the standard ones copy it into their request. Null pointers go through untouched for the
    // handler to judge.
    return route->handler(*this, id, ioctlId, input, output);
}

}  // namespace qlq
