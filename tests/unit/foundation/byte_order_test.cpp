#include "foundation/byte_order.h"

#include <gtest/gtest.h>

#include <vector>

namespace qlq {
namespace {

// The minimal form is what the variable flatten type and its readers agree on: a value one past a
// width's largest must take the next width, and reads back whole.
TEST(ByteOrder, AMinimalFieldTakesTheFewestBytesThatHoldItAndReadsBack) {
    struct Case {
        uint32_t value;
        size_t width;
    };
    const Case cases[] = {{0, 1},       {0xFF, 1},     {0x100, 2},     {0xFFFF, 2},
                          {0x10000, 3}, {0xFFFFFF, 3}, {0x1000000, 4}, {0xFFFFFFFF, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(MinimalWidth(c.value), c.width);
        std::vector<uint8_t> out;
        AppendBE(out, c.value, MinimalWidth(c.value));
        ASSERT_EQ(out.size(), c.width);
        EXPECT_EQ(ReadBE(out.data(), out.size()), c.value);
    }
}

}  // namespace
}  // namespace qlq
