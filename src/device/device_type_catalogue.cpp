#include "device/device_type_catalogue.h"

#include <algorithm>

namespace qlq {
namespace {

const std::vector<DeviceTypeTarget>& Catalogue() {
    static const std::vector<DeviceTypeTarget> catalogue = {
        {0x00000000, "all", {}},
        {0x00000100, "all Orvane", {0x0101, 0x0102, 0x1001, 0x1002, 0x1201, 0x1202, 0x3001}},
        {0x00000101, "Orvane Display Controller", {0x0101}},
        {0x00001000, "all Orvane Brelto", {0x1001, 0x1002, 0x1201, 0x1202}},
        {0x00001001, "Orvane Brelto T3", {0x1001}},
        {0x00001002, "Orvane Brelto T5 (TwinBus)", {0x1002}},
        {0x00001200, "all Orvane Brelto T2", {0x1201, 0x1202}},
        {0x00001201, "Orvane Brelto T2 CAN", {0x1201}},
        {0x00001202, "Orvane Brelto T2 OBD", {0x1202}},
        {0x00003000, "all Quillon", {0x3001}},
        {0x00003001, "Quillon Q4", {0x3001}},
        {0x02000000, "all Pellaro", {0x02000001}},
        {0x02000001, "Pellaro Skyport OBD-II Dongle", {0x02000001}},
        {0x03000000, "all Hadrell", {0x03000001}},
        {0x03000001, "Hadrell K-Lead HK210", {0x03000001}},
        {0x04000000, "all Rovanta", {0x04000001}},
        {0x04000001, "Rovanta R-Log RV100", {0x04000001}},
    };
    return catalogue;
}

}  // namespace

bool DeviceTypeTarget::Accepts(uint32_t deviceType) const {
    return deviceTypes.empty() ||
           std::find(deviceTypes.begin(), deviceTypes.end(), deviceType) != deviceTypes.end();
}

const DeviceTypeTarget* FindDeviceTypeTarget(uint32_t target) {
    const std::vector<DeviceTypeTarget>& catalogue = Catalogue();
    const auto entry = std::find_if(catalogue.begin(), catalogue.end(),
                                    [target](const DeviceTypeTarget& t) { return t.target == target; });
    return entry == catalogue.end() ? nullptr : &*entry;
}

}  // namespace qlq
