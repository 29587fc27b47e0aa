// Which identifier each vendor IOCTL accepts: the device's own or a connected channel's. A wrong
// one is refused before anything is sent.
#include "vendor_rig.h"

namespace qlq::testing {
namespace {

// One row of the table below. With channelScope true the IOCTL needs a connected channel's id,
// with false the device's own.
struct ScopeCase {
    uint32_t ioctlId;
    bool channelScope;
};

// SetUp from VendorTest runs again for every row, so each IOCTL starts with an open device and one
// connected channel.
class VendorScope : public VendorTest, public ::testing::WithParamInterface<ScopeCase> {};

TEST_P(VendorScope, TheOtherKindOfIdentifierIsRefused) {
    const ScopeCase& c = GetParam();
    // Both pointers are valid, so a null check can't be the reason for the refusal. The leading 1
    // reads as a first word of 1 on a little-endian machine, and 4200 bytes have room even for the
    // key list with its two words and 1024 keys, 4104 bytes.
    uint8_t input[4200] = {1};
    uint8_t output[4200] = {1};
    // The wrong id is a live one of the other kind. HBX_IOCTL_GET_CAN_STATS, for example, gets the
    // id of the open device, so the refusal is about the kind of id and not about an unknown
    // number.
    const uint32_t wrongId = c.channelScope ? rig.deviceId : kChannel;
    // Streaming refuses pointers first; pass none there.
    const bool streaming = c.ioctlId == OV_IOCTL_FLEETLOGGER_START_DATA_STREAMING ||
                           c.ioctlId == OV_IOCTL_FLEETLOGGER_STOP_DATA_STREAMING;
    const uint32_t status =
        Ioctl(wrongId, c.ioctlId, streaming ? nullptr : input, streaming ? nullptr : output);
    if (c.channelScope) {
        EXPECT_EQ(uint32_t(ERR_INVALID_CHANNEL_ID), status);
        EXPECT_EQ("Channel is not a connected channel id.", Text());
    } else {
        EXPECT_EQ(uint32_t(ERR_INVALID_DEVICE_ID), status);
        EXPECT_EQ("Device ID mismatch.", Text());
    }
    // SetUp cleared the write log after connecting, so this counts only what the refused call
    // sent.
    EXPECT_EQ(0u, Sent());
}

// A new vendor IOCTL needs its row here by hand. A row with the wrong flag fails, because the test
// then passes the very id the IOCTL accepts and expects it to be refused.
INSTANTIATE_TEST_SUITE_P(AllVendorIoctls, VendorScope,
                         ::testing::Values(ScopeCase{HBX_IOCTL_GET_DEVICE_INFO, false},
                                           ScopeCase{HBX_IOCTL_GET_USER_DATA_STORAGE_INFO, false},
                                           ScopeCase{HBX_IOCTL_GET_USER_DATA_ITEM_SIZE, false},
                                           ScopeCase{HBX_IOCTL_READ_USER_DATA_ITEM, false},
                                           ScopeCase{HBX_IOCTL_WRITE_USER_DATA_ITEM, false},
                                           ScopeCase{HBX_IOCTL_ERASE_USER_DATA_ITEM, false},
                                           ScopeCase{HBX_IOCTL_GET_J1850_VPW_STATS, true},
                                           ScopeCase{HBX_IOCTL_GET_CAN_STATS, true},
                                           ScopeCase{HBX_IOCTL_GET_ORVANE_INFO, false},
                                           ScopeCase{HBX_IOCTL_GET_ORVANE_DISPLAY_INFO, false},
                                           ScopeCase{HBX_IOCTL_GET_ORVANE_PID_INFO, false},
                                           ScopeCase{HBX_IOCTL_GET_ORVANE_DEFAULT_PAGE_DEFINITION, false},
                                           ScopeCase{HBX_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA, false},
                                           ScopeCase{HBX_IOCTL_GENERATE_J1850_ACTIVE_BREAK, true},
                                           ScopeCase{HBX_IOCTL_GET_J1850_PWM_STATS, true},
                                           ScopeCase{OV_IOCTL_ENABLE_PROTOCOL_WAVEFORM_ANALYSIS, true},
                                           ScopeCase{OV_IOCTL_FLEETLOGGER_GET_PID_COUNT, false},
                                           ScopeCase{OV_IOCTL_FLEETLOGGER_DELETE_ALL_PIDS, false},
                                           ScopeCase{OV_IOCTL_FLEETLOGGER_DELETE_SINGLE_PID, false},
                                           ScopeCase{OV_IOCTL_FLEETLOGGER_GET_PID_KEY, false},
                                           ScopeCase{OV_IOCTL_FLEETLOGGER_GET_PID_KEY_LIST, false},
                                           ScopeCase{OV_IOCTL_FLEETLOGGER_ADD_PID, false},
                                           ScopeCase{OV_IOCTL_FLEETLOGGER_START_DATA_STREAMING, false},
                                           ScopeCase{OV_IOCTL_FLEETLOGGER_STOP_DATA_STREAMING, false},
                                           ScopeCase{OV_IOCTL_REGISTER_OUT_OF_BAND_COMMAND, false},
                                           ScopeCase{OV_IOCTL_UNREGISTER_OUT_OF_BAND_COMMAND, false},
                                           ScopeCase{OV_IOCTL_UNREGISTER_ALL_OUT_OF_BAND_COMMANDS, false},
                                           ScopeCase{OV_IOCTL_QUERY_OUT_OF_BAND_COMMAND, false}));

TEST(VendorClosed, EveryVendorIoctlNeedsAnOpenDevice) {
    FakeDeviceRig rig;
    uint8_t record[4200] = {};
    for (uint32_t ioctlId : {HBX_IOCTL_GET_DEVICE_INFO, HBX_IOCTL_GET_CAN_STATS, OV_IOCTL_FLEETLOGGER_ADD_PID,
                             OV_IOCTL_FLEETLOGGER_START_DATA_STREAMING, OV_IOCTL_QUERY_OUT_OF_BAND_COMMAND}) {
        EXPECT_EQ(uint32_t(ERR_INVALID_DEVICE_ID),
                  DispatchIoctl(*rig.device, {VendorIoctlTable()}, 0, ioctlId, record, record));
        EXPECT_EQ("Device is not open.", rig.device->GetLastErrorText());
    }
    EXPECT_TRUE(rig.port->writes.empty());
}

}  // namespace
}  // namespace qlq::testing
