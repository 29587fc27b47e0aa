// Which device types a target of PassThruOpen accepts, and the lines the device's check writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_device.h"

namespace qlq::testing {
namespace {

struct TargetCase {
    uint32_t deviceType;
    uint32_t target;
    bool valid;
    const char* verdict;  // the check's second line, after "IsValidDeviceTypeForTarget() "
};

TEST(DeviceTypeCatalogue, TargetsAcceptTheirOwnDeviceTypesOnly) {
    // A family target covers its members and not its neighbours: 0x1200 takes 0x1202 but refuses
    // 0x1002. The wider 0x0100 takes 0x3001 although the two codes share no leading digits, so
    // acceptance cannot be worked out from a common prefix. Target 0 takes even 0x12345678. An
    // unknown target is refused with its own verdict, which differs from that of a known target
    // that does not match.
    const TargetCase cases[] = {
        {0x3001, 0x3001, true, "Device type is valid for target Quillon Q4!"},
        {0x1201, 0x3001, false, "Device type is NOT valid for target Quillon Q4!"},
        {0x12345678, 0x0000, true, "Device type is valid for target all!"},
        {0x1202, 0x1200, true, "Device type is valid for target all Orvane Brelto T2!"},
        {0x1002, 0x1200, false, "Device type is NOT valid for target all Orvane Brelto T2!"},
        {0x3001, 0x0100, true, "Device type is valid for target all Orvane!"},
        {0x02000001, 0x0100, false, "Device type is NOT valid for target all Orvane!"},
        {0x02000001, 0x02000000, true, "Device type is valid for target all Pellaro!"},
        {0x04000001, 0x04000001, true, "Device type is valid for target Rovanta R-Log RV100!"},
        // A family's code is a target, not a device type of its own.
        {0x3000, 0x3000, false, "Device type is NOT valid for target all Quillon!"},
        {0x3001, 0x3002, false, "Unknown/unsupported target type!"},
        {0x3001, 0xFFFFFFFF, false, "Unknown/unsupported target type!"},
    };
    for (const TargetCase& c : cases) {
        SCOPED_TRACE(Format("device type 0x%08x, target 0x%08x", c.deviceType, c.target));
        // A new instance and an empty list for each row let the comparison below be exact: these
        // two lines, in this order, and no others.
        HBXJ2534Class device;
        std::vector<std::string> lines;
        device.SetTraceCallback(&FakeDeviceRig::Collect, &lines, 0);
        EXPECT_EQ(c.valid, device.IsValidDeviceTypeForTarget(c.deviceType, c.target));
        const std::vector<std::string> expected = {
            Format("IsValidDeviceTypeForTarget() DeviceType = 0x%08x TargetType = 0x%08x", c.deviceType,
                   c.target),
            std::string("IsValidDeviceTypeForTarget() ") + c.verdict,
        };
        EXPECT_EQ(expected, lines);
    }
}

}  // namespace
}  // namespace qlq::testing
