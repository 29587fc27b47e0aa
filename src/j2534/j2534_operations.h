#pragma once
// What the j2534 subsystem offers: the J2534 operations on an open device, and the handlers of the
// standard IoctlIDs with their routing table.
//
// Every operation writes its call line first, checks the device is open and the identifier is the
// device's own or a connected channel's, then makes its exchanges with the device (DeviceCall). It
// returns a J2534 status and, on failure, leaves the device's last-error text. The identifiers are
// the device's own; the front end (api/) has already resolved the application's.
//
// Each IOCTL handler talks to the device with one PASS_THRU_IOCTL exchange per request: ID, IoctlID
// and payload out; status and payload back. What pInput and pOutput point to, per IoctlID:
// j2534/ioctl_records.h.
#include <cstdint>

#include "device/ioctl_call.h"
#include "device/passthru_msg.h"
#include "device/passthru_msg_records.h"

namespace qlq {

class HBXJ2534Class;

// ---- Channels (channels.cpp) ----

// Asks the device to open a channel of `protocolId` at `baudRate`; on success the channel is kept
// in the device's list and *channelId receives the device's identifier for it.
uint32_t PassThruConnect(HBXJ2534Class& device, uint32_t deviceId, uint32_t protocolId, uint32_t flags,
                         uint32_t baudRate, uint32_t* channelId);
// Asks the device to close a connected channel, and drops it from the list.
uint32_t PassThruDisconnect(HBXJ2534Class& device, uint32_t channelId);

// ---- Messages (read_msgs.cpp, write_msgs.cpp) ----

// Reads at most *numMsgs received messages (no more than kMaxMessagesPerRead) into `msgs`, waiting up
// to `timeout` ms for them; *numMsgs receives the count read. PassThruReadMsgs is the Ex form with
// read flags 0.
uint32_t PassThruReadMsgs(HBXJ2534Class& device, uint32_t channelId, PassThruMsgSinkArray msgs,
                          uint32_t* numMsgs, uint32_t timeout);
uint32_t PassThruReadMsgsEx(HBXJ2534Class& device, uint32_t channelId, PassThruMsgSinkArray msgs,
                            uint32_t* numMsgs, uint32_t timeout, uint32_t readFlags);
// Writes *numMsgs messages from `msgs` in as few requests as the packet allows, within `timeout` ms
// in all; *numMsgs receives the count the device took. PassThruWriteMsgs
// is the Ex form with write flags 0.
uint32_t PassThruWriteMsgs(HBXJ2534Class& device, uint32_t channelId, PassThruMsgArray msgs,
                           uint32_t* numMsgs, uint32_t timeout);
uint32_t PassThruWriteMsgsEx(HBXJ2534Class& device, uint32_t channelId, PassThruMsgArray msgs,
                             uint32_t* numMsgs, uint32_t timeout, uint32_t writeFlags);

// ---- Device objects of a channel (periodic.cpp, filters.cpp) ----

// Starts sending *msg every `timeInterval` ms; *msgId receives the device's identifier for it.
uint32_t PassThruStartPeriodicMsg(HBXJ2534Class& device, uint32_t channelId, const PassThruMsg* msg,
                                  uint32_t* msgId, uint32_t timeInterval);
uint32_t PassThruStopPeriodicMsg(HBXJ2534Class& device, uint32_t channelId, uint32_t msgId);
// Starts a filter of `filterType` (flowControl only for FLOW_CONTROL_FILTER); *filterId receives the
// device's identifier for it.
uint32_t PassThruStartMsgFilter(HBXJ2534Class& device, uint32_t channelId, uint32_t filterType,
                                const PassThruMsg* mask, const PassThruMsg* pattern,
                                const PassThruMsg* flowControl, uint32_t* filterId);
uint32_t PassThruStopMsgFilter(HBXJ2534Class& device, uint32_t channelId, uint32_t filterId);

// ---- Device scope (voltage_version.cpp) ----

uint32_t PassThruSetProgrammingVoltage(HBXJ2534Class& device, uint32_t deviceId, uint32_t pin,
                                       uint32_t voltage);
// Fills the three 80-byte texts: the device's firmware version, this library's and the J2534 API's
// for the protocol revision the device speaks.
uint32_t PassThruReadVersion(HBXJ2534Class& device, uint32_t deviceId, char* firmware, char* dll, char* api);

// ---- Standard IOCTLs (standard_ioctls.cpp) ----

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
