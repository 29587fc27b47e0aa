#include "j2534/flatten.h"

#include <gtest/gtest.h>

#include <vector>

namespace qlq {
namespace {

struct TraceLog {
    std::vector<std::string> lines;
    PTraceSink sink() {
        PTraceSink s;
        s.callback = [](void* user, std::string_view line) {
            static_cast<TraceLog*>(user)->lines.emplace_back(line);
        };
        s.user = this;
        return s;
    }
    bool Has(const std::string& line) const {
        for (const auto& l : lines)
            if (l == line)
                return true;
        return false;
    }
};

// DataSize follows from the data given; tests that need a size without matching bytes overwrite it
// afterwards. The data must fit into the Data array, as the copy has no limit of its own.
PassThruMsg Msg(uint32_t protocol, uint32_t rx, uint32_t tx, uint32_t stamp, uint32_t extra,
                std::vector<uint8_t> data) {
    PassThruMsg m;
    m.ProtocolID = protocol;
    m.RxStatus = rx;
    m.TxFlags = tx;
    m.Timestamp = stamp;
    m.DataSize = uint32_t(data.size());
    m.ExtraDataIndex = extra;
    std::copy(data.begin(), data.end(), m.Data);
    return m;
}

// An empty result means that the writer refused. It cannot be mistaken for a message, because even
// the shortest has its type byte.
std::vector<uint8_t> Flatten(const PassThruMsg& m, uint8_t type, TraceLog* log = nullptr) {
    PFileMemoryBuffer buffer;
    EXPECT_EQ(buffer.OpenFifo(), PFILE_OK);
    TraceLog local;
    if (!FlattenPassThruMsgStructureToEndOfMemoryBuffer(buffer, m, type, (log ? log : &local)->sink()))
        return {};
    uint64_t size = 0;
    buffer.GetSize(&size);
    return std::vector<uint8_t>(buffer.GetData(), buffer.GetData() + size);
}

// A flatten type and the complete bytes expected for the shared sample message.
struct FlattenCase {
    uint8_t type;
    std::vector<uint8_t> wire;
};

// One message with every field distinct, in each type; 0x0102 etc. show the narrow truncation.
class FlattenEachType : public ::testing::TestWithParam<FlattenCase> {};

TEST_P(FlattenEachType, WritesTheHeaderAndDataAndReadsThemBack) {
    const auto& c = GetParam();
    const PassThruMsg m = Msg(0x05, 0x10203, 0x40, 0x0A0B0C, 1, {0xAA, 0xBB});
    EXPECT_EQ(Flatten(m, c.type), c.wire);

    PassThruMsg back;
    size_t next = 0;
    TraceLog log;
    std::vector<uint8_t> packet = {0x99};  // a leading byte shows that the position is honoured
    packet.insert(packet.end(), c.wire.begin(), c.wire.end());
    ASSERT_TRUE(UnflattenPassThruMsgStructureFromProtocolCommand(packet.data(), packet.size(), back, 4128, 1,
                                                                 next, log.sink()));
    // The reader reports the index just after the message, here the end of the packet.
    EXPECT_EQ(next, packet.size());
    EXPECT_EQ(back.DataSize, 2u);
    EXPECT_EQ(back.Data[0], 0xAA);
    EXPECT_EQ(back.Data[1], 0xBB);
    // Only these fields are compared because some types omit or shorten the others: type 3 has no
    // RxStatus, and type 4 keeps just 0x03 of 0x10203.
    EXPECT_EQ(back.ProtocolID, 5u);
}

// In type 7 the first mask 0x35 has bits 0, 2, 4 and 5 set for the one-byte fields, and the third,
// 0x0A, has bits 1 and 3 for the three-byte ones. The values then follow in bit order, not mask by
// mask: ProtocolID, RxStatus, TxFlags, Timestamp, DataSize, ExtraDataIndex.
INSTANTIATE_TEST_SUITE_P(
    AllTypes, FlattenEachType,
    ::testing::Values(FlattenCase{0, {0x00, 0,    0,    0, 5, 0, 1, 2, 3, 0, 0, 0,    0x40, 0,
                                      0x0A, 0x0B, 0x0C, 0, 0, 0, 2, 0, 0, 0, 1, 0xAA, 0xBB}},
                      FlattenCase{1, {0x01, 0, 0, 0, 5, 0, 0, 0, 0x40, 0, 0, 0, 2, 0xAA, 0xBB}},
                      FlattenCase{2, {0x02, 0, 0, 0, 5, 0, 1, 2, 3, 0,    0x0A, 0x0B,
                                      0x0C, 0, 0, 0, 2, 0, 0, 0, 1, 0xAA, 0xBB}},
                      FlattenCase{3, {0x03, 5, 0x40, 2, 0xAA, 0xBB}},
                      FlattenCase{4, {0x04, 5, 0x03, 0x0C, 2, 1, 0xAA, 0xBB}},
                      FlattenCase{5, {0x05, 0, 5, 0, 0x40, 0, 2, 0xAA, 0xBB}},
                      FlattenCase{6, {0x06, 0, 5, 0x02, 0x03, 0x0B, 0x0C, 0, 2, 0, 1, 0xAA, 0xBB}},
                      // W1: ProtocolID, TxFlags, DataSize, ExtraDataIndex; W3: RxStatus, Timestamp.
                      FlattenCase{7,
                                  {0x07, 0x35, 0x00, 0x0A, 0x00, 5, 0x01, 0x02, 0x03, 0x40, 0x0A, 0x0B, 0x0C,
                                   2, 1, 0xAA, 0xBB}}));

TEST(Flatten, MatchesTheReferenceExamples) {
    const PassThruMsg m = Msg(5, 0, 0, 0, 0, {1, 2});
    EXPECT_EQ(Flatten(m, 3), (std::vector<uint8_t>{0x03, 0x05, 0x00, 0x02, 0x01, 0x02}));
    // Type 7 leaves out zero fields: 0x11 announces only ProtocolID and DataSize. A message with
    // every field zero shrinks to the type byte and four empty masks.
    EXPECT_EQ(Flatten(m, 7), (std::vector<uint8_t>{0x07, 0x11, 0x00, 0x00, 0x00, 0x05, 0x02, 0x01, 0x02}));
    EXPECT_EQ(Flatten(Msg(0, 0, 0, 0, 0, {}), 7), (std::vector<uint8_t>{0x07, 0, 0, 0, 0}));
    // Widths 2 and 4 of the variable header.
    EXPECT_EQ(Flatten(Msg(0x1234, 0, 0x80000000, 0, 0, {}), 7),
              (std::vector<uint8_t>{0x07, 0x00, 0x01, 0x00, 0x04, 0x12, 0x34, 0x80, 0, 0, 0}));
}

TEST(Flatten, RefusesWhatItCannotWriteSafely) {
    TraceLog log;
    PassThruMsg big = Msg(5, 0, 0, 0, 0, {});
    big.DataSize = 4129;  // beyond the record's Data array
    EXPECT_TRUE(Flatten(big, 0, &log).empty());
    EXPECT_TRUE(log.Has("FlattenPassThruMsgStructureToEndOfMemoryBuffer() Message too big!"));
    // The largest accepted size; type 3 puts four header bytes in front of it.
    big.DataSize = 4128;
    EXPECT_EQ(Flatten(big, 3).size(), 4u + 4128u);

    EXPECT_TRUE(Flatten(Msg(5, 0, 0, 0, 0, {1}), 8, &log).empty());
    EXPECT_TRUE(log.Has("FlattenPassThruMsgStructureToEndOfMemoryBuffer() Unknown flatten type!"));

    PFileMemoryBuffer closed;  // a stream that refuses the write
    EXPECT_FALSE(
        FlattenPassThruMsgStructureToEndOfMemoryBuffer(closed, Msg(5, 0, 0, 0, 0, {1}), 0, log.sink()));
    EXPECT_TRUE(log.Has("FlattenPassThruMsgStructureToEndOfMemoryBuffer() Write failed!"));
}

// Parses with the full limit of 4128 data bytes and drops the end position, for tests that only
// look at the result and the message.
bool Unflatten(const std::vector<uint8_t>& bytes, PassThruMsg& out, TraceLog& log, size_t pos = 0) {
    size_t next = 0;
    return UnflattenPassThruMsgStructureFromProtocolCommand(bytes.data(), bytes.size(), out, 4128, pos, next,
                                                            log.sink());
}

TEST(Unflatten, FillsTheFieldsATypeDoesNotCarry) {
    TraceLog log;
    // The nines show whether the reader really sets the fields that a type lacks: RxStatus,
    // Timestamp and TxFlags become 0, while ExtraDataIndex takes the value of DataSize.
    PassThruMsg m = Msg(9, 9, 9, 9, 9, {});
    ASSERT_TRUE(Unflatten({0x01, 0, 0, 0, 6, 0, 0, 0, 0x40, 0, 0, 0, 1, 0x55}, m, log));
    EXPECT_EQ(m.RxStatus, 0u);
    EXPECT_EQ(m.Timestamp, 0u);
    EXPECT_EQ(m.ExtraDataIndex, 1u);  // DataSize
    EXPECT_EQ(m.TxFlags, 0x40u);

    m = Msg(9, 9, 9, 9, 9, {});
    ASSERT_TRUE(Unflatten({0x04, 6, 1, 2, 0, 0}, m, log));
    EXPECT_EQ(m.TxFlags, 0u);
    EXPECT_EQ(m.RxStatus, 1u);
    EXPECT_EQ(m.Timestamp, 2u);

    // A field in W1 and W2 at once is read as one byte; the length check counts both bits.
    m = Msg(9, 9, 9, 9, 9, {});
    ASSERT_TRUE(Unflatten({0x07, 0x11, 0x01, 0x00, 0x00, 0x06, 0x01, 0xAB, 0xCD, 0xEE}, m, log));
    EXPECT_EQ(m.ProtocolID, 6u);
    EXPECT_EQ(m.DataSize, 1u);
    EXPECT_EQ(m.Data[0], 0xAB);
    // Counting ProtocolID in both masks gives 1 + 2 + 1 = 4 field bytes, but only three follow the
    // mask block here.
    EXPECT_FALSE(Unflatten({0x07, 0x11, 0x01, 0x00, 0x00, 0x06, 0x01, 0xAB}, m, log));

    // Three-byte field.
    ASSERT_TRUE(Unflatten({0x07, 0x00, 0x00, 0x01, 0x00, 0x12, 0x34, 0x56}, m, log));
    // Bit 0 of the third mask makes ProtocolID three bytes wide. DataSize has no bit, so it is 0
    // and no data follows.
    EXPECT_EQ(m.ProtocolID, 0x123456u);
    EXPECT_EQ(m.DataSize, 0u);
}

TEST(Unflatten, RefusesBrokenInput) {
    TraceLog log;
    PassThruMsg m;
    // Starting at the end fails without a log line, unlike the unknown type below.
    EXPECT_FALSE(Unflatten({0x03, 5, 0, 2, 1}, m, log, 5));  // position at the end
    EXPECT_TRUE(log.lines.empty());
    EXPECT_FALSE(Unflatten({0x08, 0, 0, 0}, m, log));
    EXPECT_TRUE(log.Has("UnflattenPassThruMsgStructureFromProtocolCommand() Unknown unflatten type!"));
    EXPECT_FALSE(Unflatten({0x03, 5, 0}, m, log));           // short header
    EXPECT_FALSE(Unflatten({0x03, 5, 0, 3, 1, 2}, m, log));  // data short by one
    EXPECT_FALSE(Unflatten({0x07, 0, 0, 0}, m, log));        // short mask block
    EXPECT_FALSE(Unflatten({0x07, 0x01, 0, 0, 0}, m, log));  // mask promises a byte

    // The size is stored high byte first: 0x1021 is 4129, one above the limit, although all the
    // bytes are present.
    std::vector<uint8_t> big = {0x05, 0, 5, 0, 0, 0x10, 0x21};  // DataSize 4129
    big.resize(big.size() + 4129, 0x11);
    EXPECT_FALSE(Unflatten(big, m, log));
    // With 0x1020 one byte is left over after the message, which is no error.
    big[6] = 0x20;  // 4128 is accepted
    EXPECT_TRUE(Unflatten(big, m, log));
}

TEST(Unflatten, ReadsMessagesBackToBack) {
    TraceLog log;
    const std::vector<uint8_t> two = {0x03, 5, 0, 1, 0xA1, 0x07, 0x11, 0, 0, 0, 6, 1, 0xB2};
    PassThruMsg a, b;
    size_t next = 0;
    ASSERT_TRUE(UnflattenPassThruMsgStructureFromProtocolCommand(two.data(), two.size(), a, 4128, 0, next,
                                                                 log.sink()));
    ASSERT_EQ(next, 5u);
    // The end of the first message, index 5, is the start of the second, and next is then replaced
    // by the new end. Reaching 13, the size of the input, shows that both were consumed.
    ASSERT_TRUE(UnflattenPassThruMsgStructureFromProtocolCommand(two.data(), two.size(), b, 4128, next, next,
                                                                 log.sink()));
    EXPECT_EQ(next, two.size());
    EXPECT_EQ(a.Data[0], 0xA1);
    EXPECT_EQ(b.ProtocolID, 6u);
    EXPECT_EQ(b.Data[0], 0xB2);
}

}  // namespace
}  // namespace qlq
