#pragma once
// What every IOCTL handler shares, standard or vendor: the routing entry of an IoctlID and the one
// PASS_THRU_IOCTL exchange, with the ID and IoctlID in front of the payload. Each subsystem offers
// its handlers as a table of routes; the dispatcher of PassThruIoctl is the one place that holds
// both tables.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "device/device_call.h"
#include "device/hbxj2534_class.h"

namespace qlq {

// Every handler has this shape; it applies its own scope check (device identifier or connected
// channel), since the dispatcher checks nothing itself.
using IoctlHandler = uint32_t (*)(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId, void* input,
                                  void* output);

struct IoctlRoute {
    uint32_t ioctlId;
    const char* name;  // as the trace names it ("GET_CONFIG", "HBX_IOCTL_GET_DEVICE_INFO")
    IoctlHandler handler;
};

// A subsystem's routes: `count` entries from `routes`, each IoctlID once.
struct IoctlTable {
    const IoctlRoute* routes;
    size_t count;

    template <size_t N>
    static constexpr IoctlTable Of(const IoctlRoute (&table)[N]) {
        return {table, N};
    }
    // The route of an IoctlID, or null when the table has none.
    const IoctlRoute* Find(uint32_t ioctlId) const;
};

// PassThruIoctl over the given tables: writes the call line, hands the call to the route of the first
// table that holds the IoctlID (after the line naming it), and answers an IoctlID that none holds
// with ERR_INVALID_IOCTL_ID and "Unknown IoctlID!". The library's dispatch passes every table; a
// subsystem's tests pass their own.
uint32_t DispatchIoctl(HBXJ2534Class& device, std::initializer_list<IoctlTable> tables, uint32_t id,
                       uint32_t ioctlId, void* input, void* output);

// Starts the call's PASS_THRU_IOCTL request with its envelope (ID and IoctlID, big-endian) and the
// payload words; the handler goes on appending to it (records of the caller's, texts).
RequestBuilder BeginIoctlRequest(DeviceCall& call, uint32_t id, uint32_t ioctlId,
                                 std::initializer_list<uint32_t> payload = {});

// Sends the IOCTL request built since BeginIoctlRequest and returns the response when its status is
// 0 and it holds at least `minimumLength` bytes; otherwise null with the failure handled
// (call.Status()). The handler writes its own Sending line, as it names the IOCTL.
const CommandPacketView* IoctlExchange(DeviceCall& call, size_t minimumLength = 4,
                                       uint32_t responseTimeoutMs = kDefaultResponseTimeoutMs);

}  // namespace qlq
