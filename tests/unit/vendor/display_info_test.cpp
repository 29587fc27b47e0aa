/*
 * Checks the vendor IOCTLs that describe the device's displays, its PIDs and its default display
 * pages. Where a call takes an input record, the caller sets the selecting fields, they go out in
 * the request, and the answer is written into the same record. The tests cover texts that are
 * longer than their fields, cleared reserved bytes and answers that end too early.
 */
#include "vendor_rig.h"

namespace qlq::testing {
namespace {

using DisplayInfo = VendorTest;

TEST_F(DisplayInfo, InfoAndDisplayLayout) {
    Expect(Request(rig.deviceId, HBX_IOCTL_GET_ORVANE_INFO), StatusData(0, Words({0x3, 42})));
    HBX_ORVANE_INFO info = Filled<HBX_ORVANE_INFO>(0xCC);
    ASSERT_EQ(STATUS_NOERROR, DeviceIoctl(HBX_IOCTL_GET_ORVANE_INFO, nullptr, &info));
    EXPECT_EQ(3u, info.SupportedVehicleDisplays);
    EXPECT_EQ(42u, info.VehiclePidCount);
    EXPECT_EQ(0, info.Reserved[255]);
    EXPECT_TRUE(rig.HasLine("PassThruIoctl_HBX_GetOrvaneInfo() SupportedVehicleDisplays = 0x00000003"));
    EXPECT_EQ(uint32_t(ERR_NULL_PARAMETER), DeviceIoctl(HBX_IOCTL_GET_ORVANE_INFO));
    // The call without an output record must fail before sending, so the count stays at the one
    // request made above.
    EXPECT_EQ(1u, Sent());

    HBX_ORVANE_DISPLAY_INFO display = Filled<HBX_ORVANE_DISPLAY_INFO>(0xCC);
    display.VehicleDisplay = 2;
    Expect(Request(rig.deviceId, HBX_IOCTL_GET_ORVANE_DISPLAY_INFO, BE32(2)),
           StatusData(0, Words({2, 4, 4, 20})));
    ASSERT_EQ(STATUS_NOERROR, DeviceIoctl(HBX_IOCTL_GET_ORVANE_DISPLAY_INFO, &display));
    EXPECT_EQ(20u, display.LineCharacterCount);
    EXPECT_EQ(0, display.Reserved[0]);

    // Status and four words make 20 bytes; one byte less, and the last word is incomplete.
    Bytes short19 = StatusData(0, Words({2, 4, 4, 20}));
    short19.pop_back();
    Expect(Request(rig.deviceId, HBX_IOCTL_GET_ORVANE_DISPLAY_INFO, BE32(2)), short19);
    EXPECT_EQ(uint32_t(ERR_FAILED), DeviceIoctl(HBX_IOCTL_GET_ORVANE_DISPLAY_INFO, &display));
    EXPECT_EQ("Invalid response from device.", Text());
    ExpectScriptDone();
}

TEST_F(DisplayInfo, PidTextsAreCutAndReadFromTheirPlaces) {
    HBX_ORVANE_PID_INFO pid = Filled<HBX_ORVANE_PID_INFO>(0xCC);
    pid.PidIndex = 5;
    // Of the 25 characters 19 are kept. The units that follow are only read correctly if the next
    // text is looked for behind the zero in the answer, not at the length that was kept.
    const std::string acronym(25, 'A');
    Expect(Request(rig.deviceId, HBX_IOCTL_GET_ORVANE_PID_INFO, BE32(5)),
           StatusData(0, Concat({Words({5, 0x0C, 1}), Text0(acronym), Text0("rpm"), Text0("Engine speed")})));
    ASSERT_EQ(STATUS_NOERROR, DeviceIoctl(HBX_IOCTL_GET_ORVANE_PID_INFO, &pid));
    EXPECT_EQ(0x0Cu, pid.PidNumber);
    EXPECT_EQ(std::string(19, 'A'), std::string(pid.Acronym));
    EXPECT_STREQ("rpm", pid.Units);
    EXPECT_STREQ("Engine speed", pid.Name);
    EXPECT_EQ(0, pid.Padding[0]);
    EXPECT_TRUE(rig.HasLine("PassThruIoctl_HBX_GetOrvanePidInfo() Name = Engine speed"));

    Bytes endsInName = StatusData(0, Concat({Words({5, 0x0C, 1}), Text0("RPM"), Text0("rpm")}));
    // The name starts but its closing zero never comes, so the answer is refused instead of
    // passing on "En" as the name.
    endsInName.insert(endsInName.end(), {'E', 'n'});
    Expect(Request(rig.deviceId, HBX_IOCTL_GET_ORVANE_PID_INFO, BE32(5)), endsInName);
    EXPECT_EQ(uint32_t(ERR_FAILED), DeviceIoctl(HBX_IOCTL_GET_ORVANE_PID_INFO, &pid));
    EXPECT_EQ("Invalid response from device.", Text());
    ExpectScriptDone();
}

TEST_F(DisplayInfo, PageDefinitionIsCutToItsField) {
    HBX_ORVANE_PAGE_DEFINITION page = Filled<HBX_ORVANE_PAGE_DEFINITION>(0xCC);
    page.VehicleDisplay = 1;
    page.PageNumber = 3;
    Expect(Request(rig.deviceId, HBX_IOCTL_GET_ORVANE_DEFAULT_PAGE_DEFINITION, Words({1, 3})),
           StatusData(0, Concat({Words({1, 3}), Text0(std::string(600, 'p'))})));
    ASSERT_EQ(STATUS_NOERROR, DeviceIoctl(HBX_IOCTL_GET_ORVANE_DEFAULT_PAGE_DEFINITION, &page));
    // Both words of the request come back at the head of the answer, and the text starts behind
    // them.
    EXPECT_EQ(3u, page.PageNumber);
    // 511 of the 600 characters are kept, and the reserved bytes checked next must be 0, so the
    // cut text may not run on into them.
    EXPECT_EQ(std::string(511, 'p'), std::string(page.PageDefinition));
    EXPECT_EQ(0, page.Reserved[0]);
    ExpectScriptDone();
}

}  // namespace
}  // namespace qlq::testing
