#pragma once
// What the vendor_ioctls subsystem offers: the handlers of the vendor IoctlIDs and their routing table.
// Every handler has the shape of IoctlHandler (device/ioctl_call.h); the records behind the pointers
// are those of qlq432/j2534_vendor.h. A new vendor IOCTL is a handler declared here, defined in the
// file of its group, and one route in vendor_ioctl_table.cpp.
#include <cstdint>

#include "device/ioctl_call.h"

namespace qlq {

class HBXJ2534Class;

// The vendor IoctlIDs and their handlers.
IoctlTable VendorIoctlTable();

// Out-of-band packets (out_of_band.cpp): device scope; nothing is sent to the device.
uint32_t PassThruIoctl_RegisterOutOfBandCommand(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId,
                                                void* input, void* output);
uint32_t PassThruIoctl_UnregisterOutOfBandCommand(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId,
                                                  void* input, void* output);
uint32_t PassThruIoctl_UnregisterAllOutOfBandCommands(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId,
                                                      void* input, void* output);
uint32_t PassThruIoctl_QueryOutOfBandCommand(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId,
                                             void* input, void* output);

// The fleet logger (fleet_logger.cpp): device scope.
uint32_t PassThruIoctl_FleetLogger_GetPidCount(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId,
                                               void* input, void* output);
uint32_t PassThruIoctl_FleetLogger_DeleteAllPids(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId,
                                                 void* input, void* output);
uint32_t PassThruIoctl_FleetLogger_DeleteSinglePid(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId,
                                                   void* input, void* output);
uint32_t PassThruIoctl_FleetLogger_GetPidKey(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId,
                                             void* input, void* output);
uint32_t PassThruIoctl_FleetLogger_GetPidKeyList(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId,
                                                 void* input, void* output);
uint32_t PassThruIoctl_FleetLogger_AddPid(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId, void* input,
                                          void* output);
uint32_t PassThruIoctl_FleetLogger_StartDataStreaming(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId,
                                                      void* input, void* output);
uint32_t PassThruIoctl_FleetLogger_StopDataStreaming(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId,
                                                     void* input, void* output);

// Device information and the user data store (device_info.cpp): device scope.
uint32_t PassThruIoctl_HBX_GetDeviceInfo(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId, void* input,
                                         void* output);
uint32_t PassThruIoctl_HBX_GetUserDataStorageInfo(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId,
                                                  void* input, void* output);
uint32_t PassThruIoctl_HBX_UserDataItemXXX(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId, void* input,
                                           void* output);
uint32_t PassThruIoctl_HBX_ReformatUserDataStorageArea(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId,
                                                       void* input, void* output);

// Bus statistics, J1850 active break, waveform analysis (bus_stats.cpp): channel scope.
uint32_t PassThruIoctl_HBX_GetJ1850VpwStats(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId, void* input,
                                            void* output);
uint32_t PassThruIoctl_HBX_GetJ1850PwmStats(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId, void* input,
                                            void* output);
uint32_t PassThruIoctl_HBX_GetCANStats(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId, void* input,
                                       void* output);
uint32_t PassThruIoctl_HBX_GenerateJ1850ActiveBreak(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId,
                                                    void* input, void* output);
uint32_t PassThruIoctl_OV_EnableProtocolWaveformAnalysis(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId,
                                                         void* input, void* output);

// Display information (display_info.cpp): device scope.
uint32_t PassThruIoctl_HBX_GetOrvaneInfo(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId, void* input,
                                         void* output);
uint32_t PassThruIoctl_HBX_GetOrvaneDisplayInfo(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId,
                                                void* input, void* output);
uint32_t PassThruIoctl_HBX_GetOrvanePidInfo(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId, void* input,
                                            void* output);
uint32_t PassThruIoctl_HBX_GetOrvaneDefaultPageDefinition(HBXJ2534Class& device, uint32_t id,
                                                          uint32_t ioctlId, void* input, void* output);

}  // namespace qlq
