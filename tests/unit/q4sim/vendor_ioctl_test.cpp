// The device's own IOCTLs: its identity and the user data storage that survives a restart.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "sim_host.h"

namespace qlq::sim::test {
namespace {

// These tests send the device's own IOCTLs as plain words, with the ids written out as numbers,
// and check the answers byte for byte. WriteItem and StorageInfo wrap the two requests the storage
// tests repeat; the other requests are built in place. Each test has its own SimHost and so begins
// with an empty store, except where a state file carries items from one host to the next.
constexpr uint32_t kGetDeviceInfo = 0xF0AB0001;
constexpr uint32_t kStorageInfo = 0xF0AB0002;
constexpr uint32_t kItemSize = 0xF0AB0003;
constexpr uint32_t kReadItem = 0xF0AB0004;
constexpr uint32_t kWriteItem = 0xF0AB0005;
constexpr uint32_t kEraseItem = 0xF0AB0006;
constexpr uint32_t kReformat = 0xF0AB000D;

// The length word is taken from data, so it always agrees with the bytes that follow. Only the
// status comes back.
uint32_t WriteItem(SimHost& host, uint32_t item, const std::vector<uint8_t>& data) {
    return host.CallStatus(kCmdPassThruIoctl,
                           Concat(BE32s({kSimDeviceId, kWriteItem, item, uint32_t(data.size())}), data));
}

std::vector<uint32_t> StorageInfo(SimHost& host) {
    CommandPacket p;
    // EXPECT is used because ASSERT cannot return from a function that has a result.
    EXPECT_EQ(host.CallStatus(kCmdPassThruIoctl, BE32s({kSimDeviceId, kStorageInfo}), &p), 0u);
    std::vector<uint32_t> v;
    // Starts behind the status word and stops before an incomplete last word. An answer of 28
    // bytes gives six values, and a bare status gives none.
    for (size_t at = 4; at + 4 <= p.Data.size(); at += 4) v.push_back(ReadBE32(p.Data.data() + at));
    return v;
}

TEST(SimVendorIoctls, DeviceInfoHasTheIdentityInItsFields) {
    SimHost host;
    host.Open();
    CommandPacket p;
    ASSERT_EQ(host.CallStatus(kCmdPassThruIoctl, BE32s({kSimDeviceId, kGetDeviceInfo}), &p), 0u);
    EXPECT_EQ(ReadBE32(p.Data.data() + 8), 4u);  // the agreed revision
    const char* text = reinterpret_cast<const char*>(p.Data.data() + 12);
    EXPECT_STREQ(text, "Quillon Instruments");
    // Addressed from the end, so this check does not depend on the width of the text fields before
    // it.
    EXPECT_EQ(ReadBE32(p.Data.data() + p.Data.size() - 4), 0x3001u);
    EXPECT_EQ(host.CallStatus(kCmdPassThruIoctl, BE32s({5, kGetDeviceInfo})),
              uint32_t(ERR_INVALID_DEVICE_ID));
}

TEST(SimVendorIoctls, UserDataItemsAreWrittenReadSizedAndErased) {
    SimHost host;
    host.Open();
    const std::vector<uint8_t> data(100, 0x5A);
    // Total, free and used blocks come first, then 8 blocks that are neither: 248 + 0 + 8 = 256.
    // The last value is the number of items.
    EXPECT_EQ(StorageInfo(host), (std::vector<uint32_t>{256, 248, 0, 8, 0, 0}));
    ASSERT_EQ(WriteItem(host, 0x0102, data), 0u);
    // 100 bytes need two blocks of 64, so free falls from 248 to 246 and used rises to 2.
    EXPECT_EQ(StorageInfo(host), (std::vector<uint32_t>{256, 246, 2, 8, 0, 1}));
    CommandPacket p;
    ASSERT_EQ(host.CallStatus(kCmdPassThruIoctl, BE32s({kSimDeviceId, kItemSize, 0x0102}), &p), 0u);
    EXPECT_EQ(p.Data, BE32s({0, 100}));
    ASSERT_EQ(host.CallStatus(kCmdPassThruIoctl, BE32s({kSimDeviceId, kReadItem, 0x0102}), &p), 0u);
    EXPECT_EQ(p.Data, Concat(BE32s({0, 100}), data));
    // One byte above 1,024, the largest item these tests store. The size is refused although the
    // store has room.
    EXPECT_EQ(WriteItem(host, 1, std::vector<uint8_t>(1025)), uint32_t(ERR_INVALID_IOCTL_VALUE));
    ASSERT_EQ(host.CallStatus(kCmdPassThruIoctl, BE32s({kSimDeviceId, kEraseItem, 0x0102})), 0u);
    EXPECT_EQ(host.CallStatus(kCmdPassThruIoctl, BE32s({kSimDeviceId, kReadItem, 0x0102})),
              uint32_t(ERR_FAILED));
    // Erasing is not repeatable: a second erase of the same item fails just as reading it does.
    EXPECT_EQ(host.CallStatus(kCmdPassThruIoctl, BE32s({kSimDeviceId, kEraseItem, 0x0102})),
              uint32_t(ERR_FAILED));
}

TEST(SimVendorIoctls, FullStoreRefusesAndReformatTakesItsTime) {
    DeviceOptions o;
    o.reformatMs = 1500;  // the real device takes about 15 s
    SimHost host(o);
    host.Open();
    // 248 free blocks of 64 bytes: fifteen items of 1,024 bytes use 240, a sixteenth does not fit.
    for (uint32_t i = 0; i < 15; ++i)
        ASSERT_EQ(WriteItem(host, i, std::vector<uint8_t>(1024, uint8_t(i))), 0u);
    // Eight blocks are left and the item needs sixteen.
    EXPECT_EQ(WriteItem(host, 99, std::vector<uint8_t>(1024)), uint32_t(ERR_EXCEEDED_LIMIT));
    // Only eight blocks are free, so this works only if the sixteen that item 3 already holds are
    // reused.
    EXPECT_EQ(WriteItem(host, 3, std::vector<uint8_t>(1024, 0xEE)), 0u);  // rewriting in place fits
    // pendingSeen_ keeps counting over the host's life, so only the difference belongs to the
    // reformat.
    const size_t pendingBefore = host.pendingSeen_;
    // The limit of 3000 leaves ample room above the 1500 ms the reformat takes.
    EXPECT_EQ(host.CallStatus(kCmdPassThruIoctl, BE32s({kSimDeviceId, kReformat}), nullptr, 3000), 0u);
    EXPECT_GE(host.pendingSeen_ - pendingBefore, 4u);
    EXPECT_EQ(StorageInfo(host)[5], 0u);
}

TEST(SimVendorIoctls, StateFileKeepsItemsAcrossRestarts) {
    const std::string path = testing::TempDir() + "q4sim_state_" + std::to_string(::getpid());
    // A file left by an earlier process with the same id would put unexpected items in the store.
    std::remove(path.c_str());
    DeviceOptions o;
    o.stateFile = path;
    {
        // This host lives only inside the block, so it is destroyed before the second one opens
        // the same file.
        SimHost host(o);
        host.Open();
        ASSERT_EQ(WriteItem(host, 0xABCD, {1, 2, 3}), 0u);
    }
    SimHost restarted(o);
    restarted.Open();
    CommandPacket p;
    // The second host has written nothing, so the item can only have come from the file.
    ASSERT_EQ(restarted.CallStatus(kCmdPassThruIoctl, BE32s({kSimDeviceId, kReadItem, 0xABCD}), &p), 0u);
    EXPECT_EQ(p.Data, Concat(BE32s({0, 3}), {1, 2, 3}));
    std::remove(path.c_str());
}

}  // namespace
}  // namespace qlq::sim::test
