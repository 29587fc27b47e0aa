// The vendor IoctlIDs, each with its handler. One handler serves the four user data item IoctlIDs,
// as the IoctlID travels in every request.
#include "qlq432/j2534_vendor.h"
#include "vendor_ioctls/vendor_ioctls.h"

namespace qlq {
namespace {

constexpr IoctlRoute kVendorIoctlRoutes[] = {
    {HBX_IOCTL_GET_DEVICE_INFO, "HBX_IOCTL_GET_DEVICE_INFO", PassThruIoctl_HBX_GetDeviceInfo},
    {HBX_IOCTL_GET_USER_DATA_STORAGE_INFO, "HBX_IOCTL_GET_USER_DATA_STORAGE_INFO",
     PassThruIoctl_HBX_GetUserDataStorageInfo},
    {HBX_IOCTL_GET_USER_DATA_ITEM_SIZE, "HBX_IOCTL_GET_USER_DATA_ITEM_SIZE",
     PassThruIoctl_HBX_UserDataItemXXX},
    {HBX_IOCTL_READ_USER_DATA_ITEM, "HBX_IOCTL_READ_USER_DATA_ITEM", PassThruIoctl_HBX_UserDataItemXXX},
    {HBX_IOCTL_WRITE_USER_DATA_ITEM, "HBX_IOCTL_WRITE_USER_DATA_ITEM", PassThruIoctl_HBX_UserDataItemXXX},
    {HBX_IOCTL_ERASE_USER_DATA_ITEM, "HBX_IOCTL_ERASE_USER_DATA_ITEM", PassThruIoctl_HBX_UserDataItemXXX},
    {HBX_IOCTL_GET_J1850_VPW_STATS, "HBX_IOCTL_GET_J1850_VPW_STATS", PassThruIoctl_HBX_GetJ1850VpwStats},
    {HBX_IOCTL_GET_CAN_STATS, "HBX_IOCTL_GET_CAN_STATS", PassThruIoctl_HBX_GetCANStats},
    {HBX_IOCTL_GET_ORVANE_INFO, "HBX_IOCTL_GET_ORVANE_INFO", PassThruIoctl_HBX_GetOrvaneInfo},
    {HBX_IOCTL_GET_ORVANE_DISPLAY_INFO, "HBX_IOCTL_GET_ORVANE_DISPLAY_INFO",
     PassThruIoctl_HBX_GetOrvaneDisplayInfo},
    {HBX_IOCTL_GET_ORVANE_PID_INFO, "HBX_IOCTL_GET_ORVANE_PID_INFO", PassThruIoctl_HBX_GetOrvanePidInfo},
    {HBX_IOCTL_GET_ORVANE_DEFAULT_PAGE_DEFINITION, "HBX_IOCTL_GET_ORVANE_DEFAULT_PAGE_DEFINITION",
     PassThruIoctl_HBX_GetOrvaneDefaultPageDefinition},
    {HBX_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA, "HBX_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA",
     PassThruIoctl_HBX_ReformatUserDataStorageArea},
    {HBX_IOCTL_GENERATE_J1850_ACTIVE_BREAK, "HBX_IOCTL_GENERATE_J1850_ACTIVE_BREAK",
     PassThruIoctl_HBX_GenerateJ1850ActiveBreak},
    {HBX_IOCTL_GET_J1850_PWM_STATS, "HBX_IOCTL_GET_J1850_PWM_STATS", PassThruIoctl_HBX_GetJ1850PwmStats},
    {OV_IOCTL_ENABLE_PROTOCOL_WAVEFORM_ANALYSIS, "OV_IOCTL_ENABLE_PROTOCOL_WAVEFORM_ANALYSIS",
     PassThruIoctl_OV_EnableProtocolWaveformAnalysis},
    {OV_IOCTL_FLEETLOGGER_GET_PID_COUNT, "OV_IOCTL_FLEETLOGGER_GET_PID_COUNT",
     PassThruIoctl_FleetLogger_GetPidCount},
    {OV_IOCTL_FLEETLOGGER_DELETE_ALL_PIDS, "OV_IOCTL_FLEETLOGGER_DELETE_ALL_PIDS",
     PassThruIoctl_FleetLogger_DeleteAllPids},
    {OV_IOCTL_FLEETLOGGER_DELETE_SINGLE_PID, "OV_IOCTL_FLEETLOGGER_DELETE_SINGLE_PID",
     PassThruIoctl_FleetLogger_DeleteSinglePid},
    {OV_IOCTL_FLEETLOGGER_GET_PID_KEY, "OV_IOCTL_FLEETLOGGER_GET_PID_KEY",
     PassThruIoctl_FleetLogger_GetPidKey},
    {OV_IOCTL_FLEETLOGGER_GET_PID_KEY_LIST, "OV_IOCTL_FLEETLOGGER_GET_PID_KEY_LIST",
     PassThruIoctl_FleetLogger_GetPidKeyList},
    {OV_IOCTL_FLEETLOGGER_ADD_PID, "OV_IOCTL_FLEETLOGGER_ADD_PID", PassThruIoctl_FleetLogger_AddPid},
    {OV_IOCTL_FLEETLOGGER_START_DATA_STREAMING, "OV_IOCTL_FLEETLOGGER_START_DATA_STREAMING",
     PassThruIoctl_FleetLogger_StartDataStreaming},
    {OV_IOCTL_FLEETLOGGER_STOP_DATA_STREAMING, "OV_IOCTL_FLEETLOGGER_STOP_DATA_STREAMING",
     PassThruIoctl_FleetLogger_StopDataStreaming},
    {OV_IOCTL_REGISTER_OUT_OF_BAND_COMMAND, "OV_IOCTL_REGISTER_OUT_OF_BAND_COMMAND",
     PassThruIoctl_RegisterOutOfBandCommand},
    {OV_IOCTL_UNREGISTER_OUT_OF_BAND_COMMAND, "OV_IOCTL_UNREGISTER_OUT_OF_BAND_COMMAND",
     PassThruIoctl_UnregisterOutOfBandCommand},
    {OV_IOCTL_UNREGISTER_ALL_OUT_OF_BAND_COMMANDS, "OV_IOCTL_UNREGISTER_ALL_OUT_OF_BAND_COMMANDS",
     PassThruIoctl_UnregisterAllOutOfBandCommands},
    {OV_IOCTL_QUERY_OUT_OF_BAND_COMMAND, "OV_IOCTL_QUERY_OUT_OF_BAND_COMMAND",
     PassThruIoctl_QueryOutOfBandCommand},
};

}  // namespace

IoctlTable VendorIoctlTable() {
    return IoctlTable::Of(kVendorIoctlRoutes);
}

}  // namespace qlq
