#include "j2534/read_response.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/format.h"
#include "qlq432/j2534.h"
#include "support/fake_data_port.h"

namespace qlq::testing {
namespace {

// Type-3 form of a one-byte message.
Bytes Small(uint8_t b) {
    return {0x03, 0x05, 0x00, 0x01, b};
}

constexpr uint8_t kUntouched = 0xEE;

struct Case {
    const char* name;
    uint32_t revision;
    Bytes answer;
    uint32_t room;
    ReadResponseFault fault;
    uint32_t status;
    uint32_t numMsgs;
    // The first data byte of each record filled.
    std::vector<uint8_t> firsts;
};

class ReadResponseTable : public ::testing::TestWithParam<Case> {};

TEST_P(ReadResponseTable, ParsesIntoTheRoomOnly) {
    const Case& c = GetParam();
    std::vector<PassThruMsg> records(4);
    for (PassThruMsg& r : records) r.Data[0] = kUntouched;
    const PTraceSink quiet;
    const ReadResponse result = ParseReadResponse(c.answer.data(), c.answer.size(), c.revision,
                                                  ReadTarget{records.data(), c.room, quiet});
    EXPECT_EQ(c.fault, result.fault);
    EXPECT_EQ(c.firsts.size(), result.filled);
    if (c.fault == ReadResponseFault::None) {
        EXPECT_EQ(c.status, result.status);
        EXPECT_EQ(c.numMsgs, result.numMsgs);
    }
    for (size_t i = 0; i < c.firsts.size(); ++i) EXPECT_EQ(c.firsts[i], records[i].Data[0]) << i;
    // Nothing past the room is written, whatever the answer held.
    for (size_t i = c.room; i < records.size(); ++i) EXPECT_EQ(kUntouched, records[i].Data[0]) << i;
}

using F = ReadResponseFault;
const Bytes kNone = {};

INSTANTIATE_TEST_SUITE_P(
    Answers, ReadResponseTable,
    ::testing::Values(
        Case{"CountedUntypedRevision2",
             2,
             Concat({BE32(0), BE32(2), Small(1), Small(2)}),
             3,
             F::None,
             0,
             2,
             {1, 2}},
        Case{"CountedTypedRevision3", 3, Concat({{0x00}, BE32(0), BE32(1), Small(5)}), 3, F::None, 0, 1, {5}},
        Case{"CountedTypedRevision4WithStatus",
             4,
             Concat({{0x00}, BE32(ERR_TIMEOUT), BE32(1), Small(7)}),
             3,
             F::None,
             ERR_TIMEOUT,
             1,
             {7}},
        Case{"CountedEmpty",
             4,
             Concat({{0x00}, BE32(ERR_BUFFER_EMPTY), BE32(0)}),
             3,
             F::None,
             ERR_BUFFER_EMPTY,
             0,
             {}},
        Case{"ListedRevision3",
             3,
             Concat({{0x01}, Small(1), Small(2), {0xFF}, BE32(0), BE32(2)}),
             3,
             F::None,
             0,
             2,
             {1, 2}},
        Case{"ListedEmpty", 4, Concat({{0x01, 0xFF}, BE32(0), BE32(0)}), 3, F::None, 0, 0, {}},
        // Counted beyond the room: only the room is parsed, what follows is never looked at.
        Case{"CountedBeyondTheRoom",
             4,
             Concat({{0x00}, BE32(0), BE32(5), Small(1), Small(2), {0x09}}),
             2,
             F::None,
             0,
             5,
             {1, 2}},
        // Listed beyond the room: the rest is parsed (it must be well formed) and dropped.
        Case{"ListedBeyondTheRoom",
             4,
             Concat({{0x01}, Small(1), Small(2), Small(3), {0xFF}, BE32(0), BE32(3)}),
             2,
             F::None,
             0,
             3,
             {1, 2}},
        Case{"ListedBadMessageBeyondTheRoom",
             4,
             Concat({{0x01}, Small(1), {0x09}, {0xFF}, BE32(0), BE32(2)}),
             1,
             F::InvalidMessage,
             0,
             0,
             {1}},
        Case{"ZeroRoomCounted", 4, Concat({{0x00}, BE32(0), BE32(1), Small(1)}), 0, F::None, 0, 1, {}},
        Case{"EmptyTyped", 4, kNone, 3, F::TooShort, 0, 0, {}},
        Case{"CountedUntypedTooShort", 2, Bytes(7, 0), 3, F::TooShort, 0, 0, {}},
        Case{"CountedTypedTooShort", 4, Concat({{0x00}, BE32(0), {0, 0, 0}}), 3, F::TooShort, 0, 0, {}},
        Case{"ListedTooShort", 4, {0x01, 0xFF, 0, 0, 0, 0, 0, 0, 0}, 3, F::TooShort, 0, 0, {}},
        Case{"ListedStatusCut",
             4,
             Concat({{0x01}, Small(1), Small(2), {0xFF}, BE32(0)}),
             3,
             F::TooShort,
             0,
             0,
             {1, 2}},
        Case{"UnknownType", 4, Concat({{0x02}, BE32(0), BE32(0)}), 3, F::UnknownType, 0, 0, {}},
        Case{"ListedWithoutItsEnd",
             4,
             Concat({{0x01}, Small(1), Small(2)}),
             3,
             F::InvalidMessage,
             0,
             0,
             {1, 2}},
        Case{"ListedCountAboveTheList",
             4,
             Concat({{0x01}, Small(1), {0xFF}, BE32(0), BE32(2)}),
             3,
             F::InvalidMessage,
             0,
             0,
             {1}},
        Case{"CountedCountAboveTheMessages",
             4,
             Concat({{0x00}, BE32(0), BE32(2), Small(1)}),
             3,
             F::InvalidMessage,
             0,
             0,
             {1}},
        Case{"CountedUnknownFlattenType",
             4,
             Concat({{0x00}, BE32(0), BE32(1), {0x08, 0, 0}}),
             3,
             F::InvalidMessage,
             0,
             0,
             {}},
        Case{"CountedDataCut",
             4,
             Concat({{0x00}, BE32(0), BE32(1), {0x03, 0x05, 0x00, 0x02, 0x01}}),
             3,
             F::InvalidMessage,
             0,
             0,
             {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Records the observer's calls in order.
struct Events : ReadResponseObserver {
    std::vector<std::string> seen;
    void CountRead(uint32_t numMsgs) override { seen.push_back(Format("count %u", numMsgs)); }
    void ListBegins() override { seen.push_back("list"); }
    void MessageRead(uint32_t index, bool overflow, const PassThruMsgSink& record) override {
        seen.push_back(Format("%s%u=%u", overflow ? "overflow " : "", index, record.View().Data[0]));
    }
};

TEST(ReadResponseObserver, HearsEachStepInTheOrderOfTheBytes) {
    PassThruMsg records[2];
    const PTraceSink quiet;
    Events counted;
    const Bytes a = Concat({{0x00}, BE32(0), BE32(3), Small(4), Small(5), Small(6)});
    ParseReadResponse(a.data(), a.size(), 4, ReadTarget{records, 2, quiet, &counted});
    EXPECT_EQ((std::vector<std::string>{"count 3", "0=4", "1=5"}), counted.seen);

    Events listed;
    const Bytes b = Concat({{0x01}, Small(4), Small(5), Small(6), {0xFF}, BE32(0), BE32(3)});
    ParseReadResponse(b.data(), b.size(), 4, ReadTarget{records, 2, quiet, &listed});
    EXPECT_EQ((std::vector<std::string>{"list", "0=4", "1=5", "overflow 2=6", "count 3"}), listed.seen);
}

}  // namespace
}  // namespace qlq::testing
