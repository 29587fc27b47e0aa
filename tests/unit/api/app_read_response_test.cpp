// The read parser over the application's own records: what the exports hand it.
#include <gtest/gtest.h>

#include "api/app_records.h"
#include "j2534/read_response.h"
#include "support/fake_data_port.h"

namespace qlq::testing {
namespace {

// Type-3 form of a one-byte message.
Bytes Small(uint8_t b) {
    return {0x03, 0x05, 0x00, 0x01, b};
}

constexpr uint8_t kUntouched = 0xEE;

TEST(ReadResponseSink, FillsTheApplicationsRecordsInPlace) {
    // Three records of the application's layout: the third is beyond the room and keeps its bytes.
    PASSTHRU_MSG records[3] = {};
    records[2].ProtocolID = 99;
    records[2].Data[0] = kUntouched;
    const Bytes answer =
        Concat({{0x01}, Small(1), {0x07, 0x11, 0, 0, 0, 6, 1, 0xB2}, Small(3), {0xFF}, BE32(0), BE32(3)});
    const PTraceSink quiet;
    const ReadResponse result =
        ParseReadResponse(answer.data(), answer.size(), 4,
                          ReadTarget{PassThruMsgSinkArray(records, kApplicationMessageLayout), 2, quiet});
    ASSERT_EQ(ReadResponseFault::None, result.fault);
    EXPECT_EQ(2u, result.filled);
    EXPECT_EQ(5u, records[0].ProtocolID);
    EXPECT_EQ(1u, records[0].DataSize);
    EXPECT_EQ(1u, records[0].ExtraDataIndex);
    EXPECT_EQ(1, records[0].Data[0]);
    EXPECT_EQ(6u, records[1].ProtocolID);
    EXPECT_EQ(1u, records[1].DataSize);
    EXPECT_EQ(0xB2, records[1].Data[0]);
    EXPECT_EQ(99u, records[2].ProtocolID);
    EXPECT_EQ(kUntouched, records[2].Data[0]);
}

}  // namespace
}  // namespace qlq::testing
