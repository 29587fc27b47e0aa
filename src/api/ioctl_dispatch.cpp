#include "api/ioctl_dispatch.h"

#include "device/ioctl_call.h"
#include "j2534/j2534_operations.h"
#include "vendor_ioctls/vendor_ioctls.h"

namespace qlq {

uint32_t PassThruIoctl(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId, void* input, void* output) {
    return DispatchIoctl(device, {StandardIoctlTable(), VendorIoctlTable()}, id, ioctlId, input, output);
}

}  // namespace qlq
