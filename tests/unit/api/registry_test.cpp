#include "api/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace qlq {
namespace {

// Counts the live instances, so that a destruction at the wrong time shows.
struct TestDevice {
    explicit TestDevice(std::atomic<int>* live) : live(live) { ++*live; }
    ~TestDevice() { --*live; }
    std::atomic<int>* live;
    // A plain int on purpose: only the exclusion given by the slot handle protects it when two
    // threads add to it.
    int calls = 0;
};

using Registry = BasicRegistry<TestDevice>;

class RegistryTest : public ::testing::Test {
  protected:
    // Returns the DeviceID built from the slot's index, or 0 when the open was refused. The handle
    // ends with the function, so the device is not held between calls.
    uint32_t Open(uint32_t deviceIdentifier = 0x1234) {
        auto device = std::make_unique<TestDevice>(&live);
        auto slot = registry.OpenDeviceSlot(device, deviceIdentifier);
        EXPECT_TRUE(slot);
        return slot ? DeviceGenericId(slot->Index()) : 0;
    }

    // The generation tells successive devices in one slot apart, which the ID alone cannot do.
    uint64_t GenerationOf(uint32_t id) {
        auto slot = registry.LookupGenericID(id);
        EXPECT_TRUE(slot);
        return slot ? slot->Generation() : 0;
    }
    // The handle taken inside GenerationOf is already gone when CloseDeviceSlot starts.
    void Close(uint32_t id) { registry.CloseDeviceSlot(id, GenerationOf(id)); }

    // Declared before the registry and so destroyed after it: a device that goes away with the
    // registry can still count itself down.
    std::atomic<int> live{0};
    Registry registry;
};

TEST_F(RegistryTest, SlotsAreReusedAndTrailingFreeSlotsRemoved) {
    EXPECT_EQ(Open(), 0x88000000u);
    // The slot index sits above the low 16 bits, so neighbouring devices are 0x10000 apart: slot 2
    // gives 0x88020000.
    EXPECT_EQ(Open(), 0x88010000u);
    EXPECT_EQ(Open(), 0x88020000u);
    EXPECT_EQ(registry.LastUsedSlot(), 2);

    Close(0x88000000);
    EXPECT_EQ(live, 2);
    EXPECT_EQ(registry.SlotCount(), 3u);  // a free slot in the middle stays
    EXPECT_EQ(Open(), 0x88000000u);

    // Slot 1 is freed while slot 2 is still in use, so it cannot be trimmed yet; freeing slot 2
    // then lets both go, and the count falls from 3 to 1.
    Close(0x88010000);
    Close(0x88020000);
    EXPECT_EQ(registry.SlotCount(), 1u);  // slots 1 and 2 were trailing free slots
    Close(0x88000000);
    EXPECT_EQ(registry.SlotCount(), 0u);
    EXPECT_EQ(live, 0);
}

// Two closes of one DeviceID that both got past their lookup: the later one finds the slot freed
// and given to the next open, and must leave that new device alone.
TEST_F(RegistryTest, ALateCloseLeavesTheSlotsNextDeviceAlone) {
    const uint32_t device = Open();
    const uint64_t looked = GenerationOf(device);
    registry.CloseDeviceSlot(device, looked);
    // The new device gets the same ID, so the stale generation is the only thing that can stop the
    // second close below.
    EXPECT_EQ(Open(), device);
    registry.CloseDeviceSlot(device, looked);
    EXPECT_EQ(live, 1);
    EXPECT_TRUE(registry.LookupGenericID(device));
    Close(device);
    EXPECT_EQ(live, 0);
}

TEST_F(RegistryTest, FullListRefusesOpenEvenWithAFreeMiddleSlot) {
    // Fills slots 0 to 254; closing slot 100 then leaves 254 devices in a list that is still 255
    // long, and it is the length that decides the refusal.
    for (uint32_t i = 0; i < kMaxDeviceSlots; ++i) Open();
    Close(DeviceGenericId(100));
    EXPECT_EQ(registry.SlotCount(), 255u);

    auto device = std::make_unique<TestDevice>(&live);
    // The unique_ptr is passed as an lvalue, so on refusal it can still own the instance, as
    // checked below.
    auto refused = registry.OpenDeviceSlot(device, 1);
    EXPECT_FALSE(refused);
    EXPECT_TRUE(device) << "the refused instance stays with the caller, who closes it";
    device.reset();
    EXPECT_EQ(live, 254);  // the registry lock was released
    EXPECT_FALSE(registry.LookupGenericID(DeviceGenericId(100)));
    EXPECT_TRUE(registry.LookupGenericID(DeviceGenericId(254)));
}

TEST_F(RegistryTest, LookupsCheckTagSlotAndKind) {
    const uint32_t device = Open(0xD0);
    uint32_t channel;
    {
        auto slot = registry.LookupGenericID(device);
        ASSERT_TRUE(slot);
        EXPECT_EQ(slot->ValueOf(device), 0xD0u);
        // Entry 0 stands for the device itself, so the first allocation gets entry 1 and the ID
        // 0x88000001.
        channel = slot->AllocateGenericID(0xC7, kKindChannel);
    }
    EXPECT_EQ(channel, 0x88000001u);

    struct Case {
        uint32_t id;
        uint32_t kind;
        bool found;
    };
    // The misses differ from a hit in one respect at a time: wrong kind, unused entry 2, wrong tag
    // 0x87, and slot 1, which was never opened. ID 0 with kKindFree must not match merely because
    // nothing is there.
    const Case cases[] = {
        {0x88000000, kKindDevice, true},   {0x88000001, kKindChannel, true},
        {0x88000001, kKindDevice, false},  {0x88000002, kKindChannel, false},
        {0x87000001, kKindChannel, false}, {0x88010001, kKindChannel, false},
        {0x00000000, kKindFree, false},
    };
    for (const Case& c : cases) {
        auto slot = registry.LookupGenericIDOfKind(c.id, c.kind);
        EXPECT_EQ(static_cast<bool>(slot), c.found) << std::hex << c.id << " kind " << c.kind;
        if (slot) {
            // The value belongs to the entry and not to the slot: entry 0 returns the identifier
            // given at open, entry 1 the value given at allocation.
            EXPECT_EQ(slot->ValueOf(c.id), c.id == device ? 0xD0u : 0xC7u);
        }
    }
    // Any entry index resolves the slot itself.
    EXPECT_TRUE(registry.LookupGenericID(0x8800FFFF));
}

TEST_F(RegistryTest, IdTableReusesFreeEntriesAndTrimsFromTheEnd) {
    const uint32_t device = Open();
    auto slot = registry.LookupGenericID(device);
    ASSERT_TRUE(slot);
    const uint32_t a = slot->AllocateGenericID(10, kKindChannel);
    const uint32_t b = slot->AllocateGenericID(11, kKindFilter);
    const uint32_t c = slot->AllocateGenericID(12, kKindPeriodic);
    // The device's own entry 0 plus the three just allocated.
    EXPECT_EQ(slot->TableLength(), 4u);

    slot->FreeGenericID(b, kKindPeriodic);  // wrong kind: nothing happens
    EXPECT_EQ(slot->KindAt(EntryIndexOf(b)), kKindFilter);
    slot->FreeGenericID(b, kKindFilter);
    EXPECT_EQ(slot->TableLength(), 4u);  // a free entry inside the table stays
    EXPECT_EQ(slot->AllocateGenericID(13, kKindFilter), b);

    slot->FreeGenericID(b, kKindFilter);
    // Entry 2 is already free but was held in place by entry 3. Freeing the last entry trims back
    // over both, from length 4 to 2.
    slot->FreeGenericID(c, kKindPeriodic);
    EXPECT_EQ(slot->TableLength(), 2u);  // entries 2 and 3 trimmed
    slot->FreeGenericID(a, kKindChannel);
    // Entry 0 remains for as long as the device is open, so 1 is the shortest length here.
    EXPECT_EQ(slot->TableLength(), 1u);
    EXPECT_EQ(slot->AllocateGenericID(14, kKindChannel), 0x88000001u);
}

TEST_F(RegistryTest, GlobalLastErrorResetsLastUsedSlot) {
    Open();
    EXPECT_EQ(registry.LastUsedSlot(), 0);
    registry.SetGlobalLastError("Invalid ChannelID!");
    EXPECT_EQ(registry.LastUsedSlot(), -1);
    EXPECT_EQ(registry.GlobalLastError().first, "Invalid ChannelID!");
    // Sets a text and a code together, so that the next call can be seen to clear the text alone.
    registry.SetGlobalLastError("copied", 7);
    registry.ClearGlobalLastErrorText();
    EXPECT_EQ(registry.GlobalLastError().first, "");
    EXPECT_EQ(registry.GlobalLastError().second, 7u);  // the code stays
}

TEST_F(RegistryTest, CloseWaitsForTheCallInProgress) {
    const uint32_t device = Open();
    const uint64_t generation = GenerationOf(device);
    std::atomic<bool> inCall{false};
    std::atomic<bool> closed{false};
    std::atomic<bool> sawClosedDuringCall{false};

    std::thread caller([&] {
        auto slot = registry.LookupGenericID(device);
        ASSERT_TRUE(slot);
        inCall = true;
        // Stay inside the call until the close has begun: from then on lookups fail.
        while (registry.LookupGenericID(device)) std::this_thread::yield();
        slot->Instance().calls += 1;  // the instance must still be alive here
        // The handle is still held here, so CloseDeviceSlot must not have returned and closed must
        // still be false.
        if (closed)
            sawClosedDuringCall = true;
    });
    while (!inCall) std::this_thread::yield();

    std::thread closer([&] {
        registry.CloseDeviceSlot(device, generation);
        closed = true;
    });
    closer.join();
    caller.join();

    EXPECT_FALSE(sawClosedDuringCall);
    EXPECT_EQ(live, 0);
    EXPECT_EQ(registry.SlotCount(), 0u);
}

TEST_F(RegistryTest, CallsOnOneDeviceAreSerialised) {
    const uint32_t device = Open();
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    auto work = [&] {
        for (int i = 0; i < 200; ++i) {
            auto slot = registry.LookupGenericID(device);
            ASSERT_TRUE(slot);
            // The increment returns the new count, so a value above 1 means that the other thread
            // is also between its lookup and its decrement.
            if (++inside > 1)
                ++overlaps;
            slot->Instance().calls += 1;
            // Counts down before the handle is released at the end of the iteration; the other way
            // round, the next thread could enter first and be reported as an overlap.
            --inside;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(overlaps, 0);
    auto slot = registry.LookupGenericID(device);
    // Two threads of 200 rounds each; a lost update of the plain int would leave fewer than 400.
    EXPECT_EQ(slot->Instance().calls, 400);
}

}  // namespace
}  // namespace qlq
