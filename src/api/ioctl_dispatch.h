#pragma once
// PassThruIoctl: the one entry point of every IoctlID, and the one place that names both the
// standard and the vendor handlers. The j2534 and vendor_ioctls subsystems each offer their table; neither
// knows the other.
#include <cstdint>

namespace qlq {

class HBXJ2534Class;

// Routes an IoctlID to its handler in the standard or the vendor table; an unknown IoctlID is
// ERR_INVALID_IOCTL_ID.
uint32_t PassThruIoctl(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId, void* input, void* output);

}  // namespace qlq
