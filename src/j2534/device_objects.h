#pragma once
// Filters and periodic messages are objects that live on the device: a start request hands back the
// identifier the device chose, a stop request names it. The two kinds differ only in their request
// and their words; these are the shared steps.
#include <cstdint>

#include "device/device_call.h"

namespace qlq {

// Sends the start request the caller has built (and written its own Sending line for), logs
// `successFormat` with the identifier the device chose (the response word after the status) and
// stores it in *id. On failure the failure is handled and its status returned.
uint32_t StartDeviceObject(HBXJ2534Class& device, DeviceCall& call, uint16_t command,
                           const char* successFormat, uint32_t* id);

// The whole stop call after its argument line: open and channel checks, one request of the channel
// and object identifiers, and `successLine` once the device has stopped it.
uint32_t StopDeviceObject(HBXJ2534Class& device, const char* method, uint16_t command, uint32_t channelId,
                          uint32_t objectId, const char* successLine);

}  // namespace qlq
