#pragma once
// The vendor IOCTL handlers are HBXJ2534Class methods; the routing table holds plain functions.
// RouteToVendorHandler<&HBXJ2534Class::PassThruIoctl_...> is the function for one of them.
#include <cstdint>

#include "device/hbxj2534_class.h"

namespace qlq {

using VendorIoctlMethod = uint32_t (HBXJ2534Class::*)(uint32_t id, uint32_t ioctlId, void* input,
                                                      void* output);

template <VendorIoctlMethod Method>
uint32_t RouteToVendorHandler(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId, void* input,
                              void* output) {
    return (device.*Method)(id, ioctlId, input, output);
}

}  // namespace qlq
