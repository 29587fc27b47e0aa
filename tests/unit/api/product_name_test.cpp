/*
 * Checks that AppendProductName adds the product suffix to a version text only after a successful
 * read, cuts it so that the text stays within 79 characters plus terminator, and accepts a null
 * buffer.
 */
#include "api/product_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qlq432/j2534.h"

namespace qlq {
namespace {

TEST(AppendProductName, FitsTheSuffixIntoTheVersionBuffer) {
    struct Case {
        size_t length;
        uint32_t status;
        std::string expectedTail;
        size_t expectedLength;
    };
    const Case cases[] = {
        {8, STATUS_NOERROR, " (Quillon Q4)", 8 + 13},
        {78, STATUS_NOERROR, " ", 79},          // only the space fits
        {70, STATUS_NOERROR, " (Quillon", 79},  // cut at 79 characters
        {79, STATUS_NOERROR, "a", 79},          // already full: unchanged
        {8, ERR_FAILED, "a", 8},                // a failed read appends nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        char buffer[J2534_TEXT_BUFFER_SIZE];
        // The 0x55 fill shows which bytes the function touched. After a success buffer[79] is 0
        // even when the text ends at 21, and after a failure it still holds 0x55.
        std::memset(buffer, 0x55, sizeof buffer);
        std::memset(buffer, 'a', c.length);
        buffer[c.length] = '\0';
        AppendProductName(c.status, buffer);
        const std::string text(buffer);
        EXPECT_EQ(text.size(), c.expectedLength);
        EXPECT_EQ(text.substr(text.size() - c.expectedTail.size()), c.expectedTail);
        EXPECT_EQ(buffer[79], c.status == STATUS_NOERROR ? '\0' : 0x55);
    }
    AppendProductName(STATUS_NOERROR, nullptr);
}

}  // namespace
}  // namespace qlq
