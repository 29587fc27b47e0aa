#pragma once
// What the j2534 subsystem offers beside the HBXJ2534Class methods it defines: the handlers of the
// standard IoctlIDs and their routing table. Each handler talks to the device with one
// PASS_THRU_IOCTL exchange per request: ID, IoctlID and payload out; status and payload back. What
// pInput and pOutput point to, per IoctlID: j2534/ioctl_records.h.
#include <cstdint>

#include "device/ioctl_call.h"

namespace qlq {

class HBXJ2534Class;

// The standard IoctlIDs and their handlers.
IoctlTable StandardIoctlTable();

// Channel scope.
uint32_t PassThruIoctl_GetConfig(HBXJ2534Class& device, uint32_t channelId, uint32_t ioctlId, void* input,
                                 void* output);
uint32_t PassThruIoctl_SetConfig(HBXJ2534Class& device, uint32_t channelId, uint32_t ioctlId, void* input,
                                 void* output);
uint32_t PassThruIoctl_FiveBaudInit(HBXJ2534Class& device, uint32_t channelId, uint32_t ioctlId, void* input,
                                    void* output);
uint32_t PassThruIoctl_FastInit(HBXJ2534Class& device, uint32_t channelId, uint32_t ioctlId, void* input,
                                void* output);
// CLEAR_TX_BUFFER, CLEAR_RX_BUFFER, CLEAR_PERIODIC_MSGS, CLEAR_MSG_FILTERS and
// CLEAR_FUNCT_MSG_LOOKUP_TABLE.
uint32_t PassThruIoctl_Clear(HBXJ2534Class& device, uint32_t channelId, uint32_t ioctlId, void* input,
                             void* output);
uint32_t PassThruIoctl_AddToFunctMsgLookupTable(HBXJ2534Class& device, uint32_t channelId, uint32_t ioctlId,
                                                void* input, void* output);
uint32_t PassThruIoctl_DeleteFromFunctMsgLookupTable(HBXJ2534Class& device, uint32_t channelId,
                                                     uint32_t ioctlId, void* input, void* output);

// Device scope.
uint32_t PassThruIoctl_ReadVBatt(HBXJ2534Class& device, uint32_t deviceId, uint32_t ioctlId, void* input,
                                 void* output);
uint32_t PassThruIoctl_ReadProgVoltage(HBXJ2534Class& device, uint32_t deviceId, uint32_t ioctlId,
                                       void* input, void* output);

}  // namespace qlq
