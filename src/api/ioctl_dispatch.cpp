// PassThruIoctl: one entry point, and the one place that names both the standard and the vendor
// IoctlIDs. The j2534 and vendor subsystems each offer their table; neither knows the other.
#include "device/device_call.h"
#include "device/hbxj2534_class.h"
#include "device/ioctl_call.h"
#include "device/trace_pointer.h"
#include "j2534/j2534_operations.h"
#include "qlq432/j2534.h"
#include "vendor/vendor_ioctls.h"

namespace qlq {
namespace {

const IoctlRoute* FindIoctlRoute(uint32_t ioctlId) {
    static const IoctlTable kTables[] = {StandardIoctlTable(), VendorIoctlTable()};
    for (const IoctlTable& table : kTables)
        if (const IoctlRoute* route = table.Find(ioctlId))
            return route;
    return nullptr;
}

}  // namespace

uint32_t HBXJ2534Class::PassThruIoctl(uint32_t id, uint32_t ioctlId, void* input, void* output) {
    Log("PassThruIoctl() ChannelID = 0x%08x IoctlID = 0x%02X pInput = 0x%08x pOutput = 0x%08x", id, ioctlId,
        TracePointer(input), TracePointer(output));
    const IoctlRoute* route = FindIoctlRoute(ioctlId);
    if (route == nullptr)
        return DeviceCall(*this, "PassThruIoctl")
            .Fail(ERR_INVALID_IOCTL_ID, "Unknown IoctlID!", "Unknown IOCTL.");
    Log("PassThruIoctl() IoctlID = %s", route->name);
    return route->handler(*this, id, ioctlId, input, output);
}

}  // namespace qlq
