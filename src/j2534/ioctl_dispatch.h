#pragma once
// The IoctlID routing table behind HBXJ2534Class::PassThruIoctl. Every handler has the same shape;
// it applies its own scope check (device identifier or connected channel), since the dispatcher
// checks nothing itself. What pInput and pOutput point to, per IoctlID: j2534/ioctl_records.h.
#include <cstdint>

namespace qlq {

class HBXJ2534Class;

using IoctlHandler = uint32_t (*)(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId, void* input,
                                  void* output);

struct IoctlRoute {
    uint32_t ioctlId;
    const char* name;  // as the trace names it ("GET_CONFIG", "HBX_IOCTL_GET_DEVICE_INFO")
    IoctlHandler handler;
};

// The route of an IoctlID, or null for an IoctlID the library does not know.
const IoctlRoute* FindIoctlRoute(uint32_t ioctlId);

}  // namespace qlq
