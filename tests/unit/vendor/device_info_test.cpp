/*
 * Checks the vendor IOCTLs of a device that return its identity and storage counters and that
 * write, read, measure and erase user data items or reformat their storage. The expected request
 * and its answer are queued before each call that reaches the device; a call refused early must
 * leave the number of sent requests unchanged. Records are filled with a known byte beforehand, so
 * the tests can tell copied, cleared and untouched bytes apart. The rules checked are mostly about
 * lengths: long texts are cut, short answers are refused, and oversized data is rejected.
 */
#include "vendor_rig.h"

namespace qlq::testing {
namespace {

class DeviceInfo : public VendorTest {
  protected:
    // Builds an answer in wire order: signature, API revision, five texts each ended by a zero,
    // then the device type. Without the type the answer stops right after the last text, which is
    // one of the truncated forms.
    static Bytes Answer(const std::string& manufacturer, const std::string& hardwareId = "HW-7",
                        bool withType = true) {
        Bytes out = Concat({Words({0x39DEA572, 3}), Text0(manufacturer), Text0("Quillon Q4"), Text0("Q4-100"),
                            Text0("SN0001"), Text0(hardwareId)});
        if (withType)
            AppendBE32(out, 0x3001);
        return StatusData(0, out);
    }
    uint32_t Get(HBX_DEVICE_INFO& info) { return DeviceIoctl(HBX_IOCTL_GET_DEVICE_INFO, nullptr, &info); }
};

TEST_F(DeviceInfo, FillsTheRecordAndCutsLongTexts) {
    // Six characters more than the 64 that are kept. The texts after it must still be found, so
    // reading has to go on behind the full text in the answer and not behind the cut one.
    const std::string longName(70, 'M');
    Expect(Request(rig.deviceId, HBX_IOCTL_GET_DEVICE_INFO), Answer(longName));
    HBX_DEVICE_INFO info = Filled<HBX_DEVICE_INFO>(0xCC);
    ASSERT_EQ(STATUS_NOERROR, Get(info));
    EXPECT_EQ(0x39DEA572u, info.Signature);
    EXPECT_EQ(3u, info.ApiRevision);
    EXPECT_EQ(std::string(64, 'M'), std::string(info.ManufacturerName));
    EXPECT_STREQ("Quillon Q4", info.ProductName);
    EXPECT_STREQ("Q4-100", info.ModelNumber);
    EXPECT_STREQ("SN0001", info.SerialNumber);
    EXPECT_STREQ("HW-7", info.HardwareId);
    EXPECT_EQ(0x3001u, info.DeviceType);
    // The OR is 0 only if all four bytes are 0, so the padding and both ends of the reserved area
    // must have been cleared of the 0xCC fill.
    EXPECT_EQ(0, info.Padding[0] | info.Padding[2] | info.Reserved[0] | info.Reserved[511]);
    EXPECT_TRUE(rig.HasLine("PassThruIoctl_HBX_GetDeviceInfo() SerialNumber = SN0001"));
    EXPECT_TRUE(rig.HasLine("PassThruIoctl_HBX_GetDeviceInfo() DeviceType = 0x00003001"));
    ExpectScriptDone();
}

TEST_F(DeviceInfo, TruncatedAnswersAreInvalid) {
    Bytes insideHardwareId = Answer("Quillon", "HW-7", false);
    insideHardwareId.resize(insideHardwareId.size() - 2);  // drops "7" and the zero
    // Three places to break off: inside the hardware id, with "HW-" and no zero; after the
    // complete hardware id, with the device type missing; and after the signature alone.
    for (const Bytes& answer : {insideHardwareId, Answer("Quillon", "HW-7", false), StatusData(0, BE32(1))}) {
        Expect(Request(rig.deviceId, HBX_IOCTL_GET_DEVICE_INFO), answer);
        HBX_DEVICE_INFO info{};
        EXPECT_EQ(uint32_t(ERR_FAILED), Get(info));
        EXPECT_EQ("Invalid response from device.", Text());
    }
    ExpectScriptDone();
}

TEST_F(DeviceInfo, StorageInfoNeedsAllSixCounters) {
    // The words run from 10 to 15, so the fifth, BadBlockCount, is 14 and the sixth is 15.
    Expect(Request(rig.deviceId, HBX_IOCTL_GET_USER_DATA_STORAGE_INFO), StatusData(0, CountingWords(6, 10)));
    HBX_USER_DATA_STORAGE_INFO storage = Filled<HBX_USER_DATA_STORAGE_INFO>(0xCC);
    ASSERT_EQ(STATUS_NOERROR, DeviceIoctl(HBX_IOCTL_GET_USER_DATA_STORAGE_INFO, nullptr, &storage));
    EXPECT_EQ(10u, storage.TotalBlockCount);
    EXPECT_EQ(15u, storage.StoredDataItemCount);
    EXPECT_EQ(0, storage.Reserved[255]);
    EXPECT_TRUE(rig.HasLine("PassThruIoctl_HBX_GetUserDataStorageInfo() BadBlockCount = 14"));

    // Five words are one too few. The call fails instead of filling in the counters that did
    // arrive.
    Expect(Request(rig.deviceId, HBX_IOCTL_GET_USER_DATA_STORAGE_INFO), StatusData(0, CountingWords(5)));
    EXPECT_EQ(uint32_t(ERR_FAILED), DeviceIoctl(HBX_IOCTL_GET_USER_DATA_STORAGE_INFO, nullptr, &storage));
    ExpectScriptDone();
}

class UserData : public VendorTest {
  protected:
    // The item is passed as the input pointer only, yet it serves both ways: a read or a size
    // query writes its result back into the same record.
    uint32_t Item(uint32_t ioctlId) { return DeviceIoctl(ioctlId, &item); }
    // The fill also stands in the data buffer, so it is the content a write sends and the mark of
    // bytes a read did not touch.
    HBX_USER_DATA_ITEM item = Filled<HBX_USER_DATA_ITEM>(0x5A);
};

TEST_F(UserData, WriteSendsTheSizeAndDataUpToTheBufferSize) {
    item.DataItemIdentifier = 0x12;
    // 1024 is the largest size that is accepted; 1025 below is the first one refused.
    item.DataItemSize = 1024;
    Expect(Request(rig.deviceId, HBX_IOCTL_WRITE_USER_DATA_ITEM,
                   Concat({BE32(0x12), BE32(1024), Bytes(1024, 0x5A)})),
           StatusData(0));
    EXPECT_EQ(STATUS_NOERROR, Item(HBX_IOCTL_WRITE_USER_DATA_ITEM));
    ASSERT_EQ(1u, Sent());
    // Device id and IOCTL number take 8 bytes, the identifier and the size 4 each, then the data:
    // 1040 bytes in all.
    EXPECT_EQ(8u + 4 + 4 + 1024, rig.Written()[0].Data.size());
    EXPECT_TRUE(rig.HasLine("PassThruIoctl_HBX_UserDataItemXXX() DataItemIdentifier = 0x0012"));

    item.DataItemSize = 1025;
    EXPECT_EQ(uint32_t(ERR_NOT_SUPPORTED), Item(HBX_IOCTL_WRITE_USER_DATA_ITEM));
    EXPECT_EQ("Data item size too large.", Text());
    EXPECT_TRUE(rig.HasLine("PassThruIoctl_HBX_UserDataItemXXX() returning ERR_NOT_SUPPORTED."));
    // Still one request: the size is checked before sending, so the device never sees the
    // oversized item.
    EXPECT_EQ(1u, Sent());
    ExpectScriptDone();
}

TEST_F(UserData, ReadTakesTheSizeFromTheAnswer) {
    item.DataItemIdentifier = 7;
    const Bytes request = Request(rig.deviceId, HBX_IOCTL_READ_USER_DATA_ITEM, BE32(7));
    Expect(request, StatusData(0, Concat({BE32(3), {1, 2, 3}})));
    ASSERT_EQ(STATUS_NOERROR, Item(HBX_IOCTL_READ_USER_DATA_ITEM));
    EXPECT_EQ(3u, item.DataItemSize);
    EXPECT_EQ(3, item.DataItemBuffer[2]);
    // The answer holds three bytes, and the fourth byte of the buffer keeps its fill; the rest of
    // the buffer is not cleared.
    EXPECT_EQ(0x5A, item.DataItemBuffer[3]);
    EXPECT_TRUE(rig.HasLine("PassThruIoctl_HBX_UserDataItemXXX() DataItemBuffer = 01 02 03 "));

    // An item of size 0 is a valid answer and not an error; the trace line then has nothing after
    // the equals sign.
    Expect(request, StatusData(0, BE32(0)));
    ASSERT_EQ(STATUS_NOERROR, Item(HBX_IOCTL_READ_USER_DATA_ITEM));
    EXPECT_TRUE(rig.HasLine("PassThruIoctl_HBX_UserDataItemXXX() DataItemBuffer = "));

    // Too large for the buffer: the size is reported, the buffer is untouched.
    item = Filled<HBX_USER_DATA_ITEM>(0x5A);
    // The refill above overwrote the identifier as well, so it has to be set again to match the
    // queued request.
    item.DataItemIdentifier = 7;
    Expect(request, StatusData(0, Concat({BE32(2000), Bytes(2000, 1)})));
    EXPECT_EQ(uint32_t(ERR_NOT_SUPPORTED), Item(HBX_IOCTL_READ_USER_DATA_ITEM));
    EXPECT_EQ("Returned data item size too large.", Text());
    EXPECT_EQ(2000u, item.DataItemSize);
    EXPECT_EQ(0x5A, item.DataItemBuffer[0]);

    // The answer announces 10 bytes and brings 6. The size would fit the buffer, so this is
    // refused for its length and not as too large.
    Expect(request, StatusData(0, Concat({BE32(10), Bytes(6, 1)})));
    EXPECT_EQ(uint32_t(ERR_FAILED), Item(HBX_IOCTL_READ_USER_DATA_ITEM));
    EXPECT_EQ("Invalid response from device.", Text());
    ExpectScriptDone();
}

TEST_F(UserData, SizeEraseAndReformat) {
    item.DataItemIdentifier = 9;
    Expect(Request(rig.deviceId, HBX_IOCTL_GET_USER_DATA_ITEM_SIZE, BE32(9)), StatusData(0, BE32(44)));
    ASSERT_EQ(STATUS_NOERROR, Item(HBX_IOCTL_GET_USER_DATA_ITEM_SIZE));
    EXPECT_EQ(44u, item.DataItemSize);
    // A size query fills in the size alone and leaves the data buffer as it was.
    EXPECT_EQ(0x5A, item.DataItemBuffer[0]);

    Expect(Request(rig.deviceId, HBX_IOCTL_ERASE_USER_DATA_ITEM, BE32(9)), StatusData(0));
    ASSERT_EQ(STATUS_NOERROR, Item(HBX_IOCTL_ERASE_USER_DATA_ITEM));
    // 8 bytes of ids and the 4 of the identifier: an erase sends neither size nor data, though the
    // record holds both.
    EXPECT_EQ(12u, rig.Written().back().Data.size());

    // The reformat answer may come long after the usual half second.
    rig.peer
        ->expectCommand(kCmdPassThruIoctl, Request(rig.deviceId, HBX_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA))
        .respond(StatusData(0), 15000);
    EXPECT_EQ(STATUS_NOERROR, DeviceIoctl(HBX_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA));
    // The simulated answer takes 15000, so the call only succeeds with a longer timeout, and the
    // traced 15500 shows the one in use. DataLength is 8 because a reformat sends no parameter
    // after the two ids.
    EXPECT_TRUE(
        rig.HasLine("SendByteProtocolCommand() Command = 0x005D [PASS_THRU_IOCTL] DataLength = 8 "
                    "ResponseTimeout = 15500"));
    ExpectScriptDone();
}

}  // namespace
}  // namespace qlq::testing
