// PassThruIoctl's routing over both tables: every vendor IoctlID reaches its handler, and an IoctlID
// of neither table is refused before anything is sent.
#include "api/ioctl_dispatch.h"

#include <vector>

#include "unit/j2534/j2534_rig.h"

namespace qlq::testing {
namespace {

class IoctlDispatch : public J2534Test {
  protected:
    void SetUp() override { Ready(); }
    // Both buffers default to null, so a test can send a bare IoctlID and look only at how it is
    // routed.
    uint32_t Call(uint32_t id, uint32_t ioctlId, void* input = nullptr, void* output = nullptr) {
        return PassThruIoctl(*rig.device, id, ioctlId, input, output);
    }
};

class UnknownIoctl : public IoctlDispatch, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(UnknownIoctl, IsRefusedWithoutSending) {
    EXPECT_EQ(uint32_t(ERR_INVALID_IOCTL_ID), Call(kChannel, GetParam()));
    EXPECT_EQ("Unknown IOCTL.", Text());
    EXPECT_TRUE(rig.HasLine("PassThruIoctl() returning ERR_INVALID_IOCTL_ID."));
    EXPECT_EQ(0u, Sent());
}

// The 0xF0AB values sit just outside the three ranges that the next test walks: 0x0000 and 0x0011
// around 0x0001-0x0010, 0x001F and 0x0028 around 0x0020-0x0027, 0x004F and 0x0054 around
// 0x0050-0x0053.
INSTANTIATE_TEST_SUITE_P(Gaps, UnknownIoctl,
                         ::testing::Values(0x00u, 0x06u, 0x0Fu, 0xF0AB0000u, 0xF0AB0011u, 0xF0AB001Fu,
                                           0xF0AB0028u, 0xF0AB004Fu, 0xF0AB0054u));

TEST_F(IoctlDispatch, EveryVendorIoctlReachesAHandler) {
    std::vector<uint32_t> ids;
    for (uint32_t id = 0xF0AB0001; id <= 0xF0AB0010; ++id) ids.push_back(id);
    for (uint32_t id = 0xF0AB0020; id <= 0xF0AB0027; ++id) ids.push_back(id);
    for (uint32_t id = 0xF0AB0050; id <= 0xF0AB0053; ++id) ids.push_back(id);
    for (uint32_t id : ids) {
        const size_t lines = rig.lines.size();
        // With null buffers a handler may well fail, so only the one code that means "not routed"
        // is ruled out.
        EXPECT_NE(uint32_t(ERR_INVALID_IOCTL_ID), Call(rig.deviceId, id)) << std::hex << id;
        // The call must add at least two lines, or the index lines + 1 read next would lie past
        // the end.
        ASSERT_LT(lines + 1, rig.lines.size());
        // rfind with position 0 can match only at the start, so a result of 0 means the line
        // begins with this text.
        EXPECT_EQ(0u, rig.lines[lines + 1].rfind("PassThruIoctl() IoctlID = ", 0)) << rig.lines[lines + 1];
    }
    EXPECT_TRUE(rig.HasLine("PassThruIoctl() IoctlID = HBX_IOCTL_GET_DEVICE_INFO"));
    EXPECT_TRUE(rig.HasLine("PassThruIoctl() IoctlID = OV_IOCTL_QUERY_OUT_OF_BAND_COMMAND"));
}

}  // namespace
}  // namespace qlq::testing
