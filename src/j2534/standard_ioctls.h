/*
 * Declares the free functions that carry out the standard IoctlIDs, in two groups split by what
 * the second argument identifies: a channel, or the device itself. They share one signature, so a
 * single function pointer type can hold them, and a handler added here has to keep it. The device
 * object comes in by reference, and the untyped input and output pointers take their meaning from
 * the IoctlID.
 */
#pragma once
// Handlers of the standard IoctlIDs, reached through the routing table (j2534/ioctl_dispatch.h).
// Each talks to the device with one PASS_THRU_IOCTL exchange per request: ID, IoctlID and payload
// out; status and payload back.
#include <cstdint>

namespace qlq {

// The declarations only take this class by reference, so naming it is enough and includers are
// spared its full definition.
class HBXJ2534Class;

// Channel scope.
uint32_t PassThruIoctl_GetConfig(HBXJ2534Class& device, uint32_t channelId, uint32_t ioctlId, void* input,
                                 void* output);
uint32_t PassThruIoctl_SetConfig(HBXJ2534Class& device, uint32_t channelId, uint32_t ioctlId, void* input,
                                 void* output);
uint32_t PassThruIoctl_FiveBaudInit(HBXJ2534Class& device, uint32_t channelId, uint32_t ioctlId, void* input,
                                    void* output);
uint32_t PassThruIoctl_FastInit(HBXJ2534Class& device, uint32_t channelId, uint32_t ioctlId, void* input,
                                void* output);
uint32_t PassThruIoctl_ClearTxBuffer(HBXJ2534Class& device, uint32_t channelId, uint32_t ioctlId, void* input,
                                     void* output);
uint32_t PassThruIoctl_ClearRxBuffer(HBXJ2534Class& device, uint32_t channelId, uint32_t ioctlId, void* input,
                                     void* output);
uint32_t PassThruIoctl_ClearPeriodicMsgs(HBXJ2534Class& device, uint32_t channelId, uint32_t ioctlId,
                                         void* input, void* output);
uint32_t PassThruIoctl_ClearMsgFilters(HBXJ2534Class& device, uint32_t channelId, uint32_t ioctlId,
                                       void* input, void* output);
uint32_t PassThruIoctl_ClearFunctMsgLookupTable(HBXJ2534Class& device, uint32_t channelId, uint32_t ioctlId,
                                                void* input, void* output);
uint32_t PassThruIoctl_AddToFunctMsgLookupTable(HBXJ2534Class& device, uint32_t channelId, uint32_t ioctlId,
                                                void* input, void* output);
uint32_t PassThruIoctl_DeleteFromFunctMsgLookupTable(HBXJ2534Class& device, uint32_t channelId,
                                                     uint32_t ioctlId, void* input, void* output);

// Device scope.
uint32_t PassThruIoctl_ReadVBatt(HBXJ2534Class& device, uint32_t deviceId, uint32_t ioctlId, void* input,
                                 void* output);
// The second argument is a device ID here, yet it has the same uint32_t type as the channel ID
// above, so the compiler will not notice if the two are mixed up.
uint32_t PassThruIoctl_ReadProgVoltage(HBXJ2534Class& device, uint32_t deviceId, uint32_t ioctlId,
                                       void* input, void* output);

}  // namespace qlq
