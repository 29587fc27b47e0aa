/*
 * Opens the device by its port string in each scenario, makes the calls under test and checks
 * their results; a guard object closes the device when the scenario returns, including the early
 * return of a failed assertion. WriteUserData and ReadBackAndEraseUserData form a pair: the first
 * leaves its item in the device's storage, the caller restarts the simulator, and the second
 * expects the same bytes and then erases them. Both compute the expected bytes with one function,
 * so nothing has to be handed from one to the other.
 */
#pragma once
// The vendor IOCTLs end to end: the built library, loaded as an application loads it, against a
// running q4sim. Shared by the Linux integration tests and the Windows program run under Wine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/passthru_library.h"
#include "qlq432/j2534.h"
#include "qlq432/j2534_vendor.h"

namespace qlq::vendor_e2e {

constexpr uint32_t kUserDataItem = 0x0042;
constexpr uint32_t kCanFrames = 5;

// The item a test writes and expects back after a restart: every byte value, not a repeated one.
inline std::vector<uint8_t> UserDataPattern() {
    std::vector<uint8_t> bytes(1000);
    // 37 is odd, so any 256 consecutive indexes below a multiple of 256 give every byte value
    // once; i / 256 shifts each further block by one. Index 7 gives 259, stored as 3; index 0
    // gives 0 but index 256 gives 1, so a block stored twice or out of place shows up.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + i / 256);
    return bytes;
}

inline std::string LastError(const PassThruFunctions& api) {
    char text[80] = {};
    api.PassThruGetLastError(text);
    // The length is bounded by the buffer, so a text without a terminator cannot run past its 80
    // bytes.
    return std::string(text, strnlen(text, sizeof text));
}

// An open device, closed at the end of the scope.
class OpenDevice {
  public:
    OpenDevice(const PassThruFunctions& api, const std::string& port) : api_(api) {
        // PassThruOpen takes a non-const pointer, so it gets a writable copy; the iterators leave
        // out the terminator, which is added by hand.
        std::vector<char> name(port.begin(), port.end());
        name.push_back('\0');
        status_ = api_.PassThruOpen(name.data(), &id_);
    }
    ~OpenDevice() {
        // Only a successful open left a valid id to close.
        if (status_ == STATUS_NOERROR)
            api_.PassThruClose(id_);
    }
    // A copy would close the same device id a second time.
    OpenDevice(const OpenDevice&) = delete;
    OpenDevice& operator=(const OpenDevice&) = delete;

    long status() const { return status_; }
    unsigned long id() const { return id_; }
    long Ioctl(unsigned long ioctlId, void* input, void* output) const {
        return api_.PassThruIoctl(id_, ioctlId, input, output);
    }

  private:
    // Held by reference: the function table must outlive this object, whose destructor still calls
    // through it.
    const PassThruFunctions& api_;
    unsigned long id_ = 0;
    long status_ = -1;
};

// A failure returns from the enclosing function, so this works only in functions returning void,
// and the calling test carries on unless it checks for a fatal failure. LastError is evaluated
// only on failure, right after the failing call.
#define QLQ_E2E_OK(api, call) ASSERT_EQ(STATUS_NOERROR, (call)) << LastError(api)

inline void DeviceInfoRoundTrip(const PassThruFunctions& api, const std::string& port) {
    OpenDevice device(api, port);
    QLQ_E2E_OK(api, device.status());
    HBX_DEVICE_INFO info;
    // The fill is non-zero so that the zero bytes expected at the end must have been written by
    // the call.
    std::memset(&info, 0xCC, sizeof info);
    QLQ_E2E_OK(api, device.Ioctl(HBX_IOCTL_GET_DEVICE_INFO, nullptr, &info));
    EXPECT_NE(0u, info.Signature);
    EXPECT_STREQ("Quillon Instruments", info.ManufacturerName);
    EXPECT_STREQ("Q4", info.ProductName);
    EXPECT_STREQ("Q4-SIM", info.ModelNumber);
    EXPECT_NE('\0', info.SerialNumber[0]);
    EXPECT_STREQ("Q4SIM-HW1", info.HardwareId);
    EXPECT_EQ(0x3001u, info.DeviceType);
    // The OR is zero only when all three sampled bytes are zero.
    EXPECT_EQ(0, info.Reserved[0] | info.Reserved[511] | info.Padding[0]);
}

// Expects a storage with no other item in it, since the count afterwards must be exactly 1. The
// item stays stored on purpose for the read after the restart.
inline void WriteUserData(const PassThruFunctions& api, const std::string& port) {
    OpenDevice device(api, port);
    QLQ_E2E_OK(api, device.status());
    HBX_USER_DATA_ITEM item{};
    item.DataItemIdentifier = kUserDataItem;
    const std::vector<uint8_t> pattern = UserDataPattern();
    item.DataItemSize = static_cast<uint32_t>(pattern.size());
    std::memcpy(item.DataItemBuffer, pattern.data(), pattern.size());
    QLQ_E2E_OK(api, device.Ioctl(HBX_IOCTL_WRITE_USER_DATA_ITEM, &item, nullptr));
    HBX_USER_DATA_STORAGE_INFO storage{};
    QLQ_E2E_OK(api, device.Ioctl(HBX_IOCTL_GET_USER_DATA_STORAGE_INFO, nullptr, &storage));
    EXPECT_EQ(1u, storage.StoredDataItemCount);
    // Every block must be counted in exactly one of the four states for the sum to match the
    // total.
    EXPECT_EQ(storage.TotalBlockCount, storage.FreeBlockCount + storage.UsedBlockCount +
                                           storage.ReservedBlockCount + storage.BadBlockCount);
}

// After a restart of the simulator: the item is there byte for byte, then erased for good.
inline void ReadBackAndEraseUserData(const PassThruFunctions& api, const std::string& port) {
    OpenDevice device(api, port);
    QLQ_E2E_OK(api, device.status());
    HBX_USER_DATA_ITEM item{};
    item.DataItemIdentifier = kUserDataItem;
    // The record works in both directions: the identifier goes in and the size comes back in the
    // same structure.
    QLQ_E2E_OK(api, device.Ioctl(HBX_IOCTL_GET_USER_DATA_ITEM_SIZE, &item, nullptr));
    EXPECT_EQ(UserDataPattern().size(), item.DataItemSize);
    QLQ_E2E_OK(api, device.Ioctl(HBX_IOCTL_READ_USER_DATA_ITEM, &item, nullptr));
    // Fatal, unlike the size check above, because the next statement uses this size as the end of
    // a range in the buffer.
    ASSERT_EQ(UserDataPattern().size(), item.DataItemSize);
    EXPECT_EQ(UserDataPattern(),
              std::vector<uint8_t>(item.DataItemBuffer, item.DataItemBuffer + item.DataItemSize));

    QLQ_E2E_OK(api, device.Ioctl(HBX_IOCTL_ERASE_USER_DATA_ITEM, &item, nullptr));
    // The same read succeeded before the erase, so a failure here shows that the item is gone.
    EXPECT_NE(STATUS_NOERROR, device.Ioctl(HBX_IOCTL_READ_USER_DATA_ITEM, &item, nullptr));
    HBX_USER_DATA_STORAGE_INFO storage{};
    QLQ_E2E_OK(api, device.Ioctl(HBX_IOCTL_GET_USER_DATA_STORAGE_INFO, nullptr, &storage));
    EXPECT_EQ(0u, storage.StoredDataItemCount);
}

// PID values stream in through the out-of-band query while ordinary calls on the same device go on.
inline void FleetLoggerStreaming(const PassThruFunctions& api, const std::string& port) {
    OpenDevice device(api, port);
    QLQ_E2E_OK(api, device.status());
    // Starting from an empty list makes the key count of 2 below exact.
    QLQ_E2E_OK(api, device.Ioctl(OV_IOCTL_FLEETLOGGER_DELETE_ALL_PIDS, nullptr, nullptr));
    // The order matters: engine speed is added first, and the value check below takes PidKeys[0]
    // as its key.
    for (uint32_t number : {0x0Cu, 0x0Du}) {
        OV_FLEETLOGGER_PID pid{};
        pid.StructRevision = 1;
        pid.Definition[0] = number;
        std::strcpy(pid.Text, number == 0x0C ? "Engine speed" : "Vehicle speed");
        QLQ_E2E_OK(api, device.Ioctl(OV_IOCTL_FLEETLOGGER_ADD_PID, &pid, nullptr));
    }
    OV_FLEETLOGGER_PID_KEY_LIST keys{};
    QLQ_E2E_OK(api, device.Ioctl(OV_IOCTL_FLEETLOGGER_GET_PID_KEY_LIST, nullptr, &keys));
    ASSERT_EQ(2u, keys.PidKeyCount);

    uint32_t command = OV_FLEETLOGGER_PID_VALUE_COMMAND;
    // Registration comes before the start of streaming, so the values have a registered command to
    // arrive under from the first one on.
    QLQ_E2E_OK(api, device.Ioctl(OV_IOCTL_REGISTER_OUT_OF_BAND_COMMAND, &command, nullptr));
    QLQ_E2E_OK(api, device.Ioctl(OV_IOCTL_FLEETLOGGER_START_DATA_STREAMING, nullptr, nullptr));
    bool sawRpm = false;
    // Each of the six queries may wait up to 3 seconds, so a slow stream can hold this loop for
    // about 18 seconds.
    for (int i = 0; i < 6; ++i) {
        OV_OUT_OF_BAND_COMMAND packet{};
        packet.StructRevision = 1;
        uint32_t timeoutMs = 3000;
        QLQ_E2E_OK(api, device.Ioctl(OV_IOCTL_QUERY_OUT_OF_BAND_COMMAND, &timeoutMs, &packet));
        EXPECT_EQ(uint32_t(OV_FLEETLOGGER_PID_VALUE_COMMAND), packet.CommandIdentifier);
        ASSERT_EQ(12u, packet.DataLength);
        // The key is big-endian in bytes 0 to 3, so 00 00 00 02 is key 2. The value follows in
        // bytes 8 to 11; bytes 4 to 7 are not checked.
        const uint32_t key = uint32_t(packet.Data[0]) << 24 | uint32_t(packet.Data[1]) << 16 |
                             uint32_t(packet.Data[2]) << 8 | packet.Data[3];
        EXPECT_TRUE(key == keys.PidKeys[0] || key == keys.PidKeys[1]) << key;
        // The bytes are joined as unsigned and converted last, which avoids shifting into a sign
        // bit: FF FF FF FF becomes -1.
        const int32_t value =
            static_cast<int32_t>(uint32_t(packet.Data[8]) << 24 | uint32_t(packet.Data[9]) << 16 |
                                 uint32_t(packet.Data[10]) << 8 | packet.Data[11]);
        // Values are in thousandths, so 700 rpm arrives as 700000. The two PIDs may come in any
        // order; it is enough that engine speed appears once in the six packets.
        if (key == keys.PidKeys[0]) {
            sawRpm = true;
            EXPECT_GE(value, 700 * 1000);  // an engine at idle or above
        }
        // The same device answers ordinary calls between the values.
        unsigned long millivolts = 0;
        QLQ_E2E_OK(api, device.Ioctl(READ_VBATT, nullptr, &millivolts));
        EXPECT_GT(millivolts, 10000u);
    }
    EXPECT_TRUE(sawRpm);
    QLQ_E2E_OK(api, device.Ioctl(OV_IOCTL_FLEETLOGGER_STOP_DATA_STREAMING, nullptr, nullptr));
    QLQ_E2E_OK(api, device.Ioctl(OV_IOCTL_UNREGISTER_ALL_OUT_OF_BAND_COMMANDS, nullptr, nullptr));
}

inline void BusStatisticsCountFramesSent(const PassThruFunctions& api, const std::string& port) {
    OpenDevice device(api, port);
    QLQ_E2E_OK(api, device.status());
    unsigned long channel = 0;
    QLQ_E2E_OK(api, api.PassThruConnect(device.id(), CAN, 0, 500000, &channel));
    // The counter is compared with this reading, not with zero, as earlier traffic may have been
    // counted: 12 before must become 17 after.
    HBX_CAN_STATS before{};
    QLQ_E2E_OK(api, api.PassThruIoctl(channel, HBX_IOCTL_GET_CAN_STATS, nullptr, &before));

    std::vector<PASSTHRU_MSG> frames(kCanFrames);
    for (uint32_t i = 0; i < kCanFrames; ++i) {
        PASSTHRU_MSG& m = frames[i];
        std::memset(&m, 0, sizeof m);
        m.ProtocolID = CAN;
        // A CAN message starts with its identifier in four big-endian bytes, here 0x321; three
        // payload bytes follow, the last one numbering the frame. DataSize counts both parts, 7 in
        // all.
        const uint8_t bytes[] = {0x00, 0x00, 0x03, 0x21, 0x11, 0x22, static_cast<uint8_t>(i)};
        std::memcpy(m.Data, bytes, sizeof bytes);
        m.DataSize = sizeof bytes;
    }
    // Goes in as the number of frames to send and comes back as the number sent.
    unsigned long count = kCanFrames;
    QLQ_E2E_OK(api, api.PassThruWriteMsgs(channel, frames.data(), &count, 2000));
    EXPECT_EQ(kCanFrames, count);

    HBX_CAN_STATS after{};
    QLQ_E2E_OK(api, api.PassThruIoctl(channel, HBX_IOCTL_GET_CAN_STATS, nullptr, &after));
    EXPECT_EQ(before.numCANMessagesTransmittedTotal + kCanFrames, after.numCANMessagesTransmittedTotal);
    QLQ_E2E_OK(api, api.PassThruDisconnect(channel));
}

// The display catalogue and the J1850 counters parse as the library reads them.
inline void DisplayPidAndJ1850Information(const PassThruFunctions& api, const std::string& port) {
    OpenDevice device(api, port);
    QLQ_E2E_OK(api, device.status());
    HBX_ORVANE_INFO info{};
    QLQ_E2E_OK(api, device.Ioctl(HBX_IOCTL_GET_ORVANE_INFO, nullptr, &info));
    // With no PIDs the loop below would pass without checking anything.
    ASSERT_GT(info.VehiclePidCount, 0u);
    HBX_ORVANE_DISPLAY_INFO display{};
    display.VehicleDisplay = 1;
    QLQ_E2E_OK(api, device.Ioctl(HBX_IOCTL_GET_ORVANE_DISPLAY_INFO, &display, nullptr));
    // The product is zero as soon as either dimension is.
    EXPECT_GT(display.NumberOfLines * display.LineCharacterCount, 0u);
    HBX_ORVANE_PAGE_DEFINITION page{};
    page.VehicleDisplay = 1;
    QLQ_E2E_OK(api, device.Ioctl(HBX_IOCTL_GET_ORVANE_DEFAULT_PAGE_DEFINITION, &page, nullptr));
    EXPECT_NE('\0', page.PageDefinition[0]);
    for (uint32_t index = 0; index < info.VehiclePidCount; ++index) {
        HBX_ORVANE_PID_INFO pid{};
        pid.PidIndex = index;
        QLQ_E2E_OK(api, device.Ioctl(HBX_IOCTL_GET_ORVANE_PID_INFO, &pid, nullptr));
        // The index is read back to show that the answer belongs to the PID asked for.
        EXPECT_EQ(index, pid.PidIndex);
        EXPECT_NE('\0', pid.Acronym[0]);
        EXPECT_NE('\0', pid.Name[0]);
    }

    for (unsigned long protocol : {J1850VPW, J1850PWM}) {
        unsigned long channel = 0;
        // Each protocol gets its own bit rate, and its channel is disconnected before the next one
        // is opened.
        QLQ_E2E_OK(api, api.PassThruConnect(device.id(), protocol, 0, protocol == J1850VPW ? 10400 : 41600,
                                            &channel));
        uint32_t breakParameter = 0;
        QLQ_E2E_OK(
            api, api.PassThruIoctl(channel, HBX_IOCTL_GENERATE_J1850_ACTIVE_BREAK, &breakParameter, nullptr));
        HBX_J1850_PWM_STATS stats{};  // the larger of the two records
        QLQ_E2E_OK(api, api.PassThruIoctl(channel,
                                          protocol == J1850VPW ? HBX_IOCTL_GET_J1850_VPW_STATS
                                                               : HBX_IOCTL_GET_J1850_PWM_STATS,
                                          nullptr, &stats));
        // Both protocols' answers are read through the PWM type, which relies on StructRevision
        // having the same place in both records.
        EXPECT_EQ(protocol == J1850VPW ? 2u : 1u, stats.StructRevision);
        uint32_t enable = 1;
        OV_WAVEFORM_ANALYSIS_INFO waveform{};
        QLQ_E2E_OK(
            api, api.PassThruIoctl(channel, OV_IOCTL_ENABLE_PROTOCOL_WAVEFORM_ANALYSIS, &enable, &waveform));
        EXPECT_EQ(1u, waveform.StructRevision);
        EXPECT_GT(waveform.NanoSecondAccuracy, 0u);
        QLQ_E2E_OK(api, api.PassThruDisconnect(channel));
    }
}

}  // namespace qlq::vendor_e2e
