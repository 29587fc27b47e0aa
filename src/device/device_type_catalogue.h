#pragma once
// The device types each target of PassThruOpen accepts. A target names one device type, a family
// of them, or every device.
#include <cstdint>
#include <vector>

namespace qlq {

struct DeviceTypeTarget {
    uint32_t target;
    const char* name;                   // as the trace names it ("all Orvane Brelto T2")
    std::vector<uint32_t> deviceTypes;  // empty: every device type

    bool Accepts(uint32_t deviceType) const;
};

// The catalogue's entry for a target; null for a target it does not know.
const DeviceTypeTarget* FindDeviceTypeTarget(uint32_t target);

}  // namespace qlq
