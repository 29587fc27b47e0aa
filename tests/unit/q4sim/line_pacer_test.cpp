#include "q4sim/server/line_pacer.h"

#include <gtest/gtest.h>

namespace qlq::sim {
namespace {

// At 9600 bit/s a byte of 10 bits takes 1041.67 us on the line.
TEST(LinePacer, BytesLeaveOneByteTimeApartInOrderAndQueueBehindEachOther) {
    LinePacer line(9600);
    EXPECT_EQ(line.NextDueUs(), UINT64_MAX);
    const uint8_t first[] = {1, 2, 3};
    line.Push(first, sizeof first, 1000);
    std::vector<uint8_t> out;
    line.TakeDue(2041, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(line.NextDueUs(), 2042u);
    line.TakeDue(2042, out);
    EXPECT_EQ(out, (std::vector<uint8_t>{1}));
    // Written while the line is busy: behind the bytes still on it.
    const uint8_t second[] = {4};
    line.Push(second, sizeof second, 2500);
    line.TakeDue(5166, out);
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
    line.TakeDue(5167, out);
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 4}));
    // An idle line starts again from the time of the write.
    line.Push(first, 1, 100000);
    EXPECT_EQ(line.NextDueUs(), 101042u);
}

TEST(LinePacer, AFastLineTakes256KiBInTheTimeTheRateGives) {
    LinePacer line(115200);
    const std::vector<uint8_t> image(256 * 1024, 0x5A);
    line.Push(image.data(), image.size(), 0);
    std::vector<uint8_t> out;
    line.TakeDue(22755000, out);  // 262144 bytes * 86.806 us = 22.756 s
    EXPECT_LT(out.size(), image.size());
    line.TakeDue(22756000, out);
    EXPECT_EQ(out.size(), image.size());
}

}  // namespace
}  // namespace qlq::sim
