/*
 * Pins the names returned for status codes, with "UNKNOWN" for values such as 0x1B that have none,
 * and the way an error description fills a fixed 80-byte buffer.
 */
#include "device/status_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace qlq {
namespace {

TEST(StatusText, NamesFollowTheStatusCodes) {
    EXPECT_STREQ(GetStatusName(0x00), "STATUS_NOERROR");
    EXPECT_STREQ(GetStatusName(0x07), "ERR_FAILED");
    EXPECT_STREQ(GetStatusName(0x08), "ERR_DEVICE_NOT_CONNECTED");
    EXPECT_STREQ(GetStatusName(0x0C), "ERR_EXCEEDED_LIMIT");
    EXPECT_STREQ(GetStatusName(0x1A), "ERR_INVALID_DEVICE_ID");
    EXPECT_STREQ(GetStatusName(0x1B), "UNKNOWN");
    EXPECT_STREQ(GetStatusName(0xFFFFFFFF), "UNKNOWN");
}

TEST(StatusText, DescriptionIsCutAt79BytesAndTerminated) {
    char buffer[80];
    // Without this fill a missing terminator could go unnoticed, since stack memory may already
    // hold a zero at index 79.
    std::memset(buffer, 'x', sizeof buffer);
    CopyErrorDescription(buffer, std::string(100, 'a'));
    EXPECT_EQ(std::string(buffer), std::string(79, 'a'));
    EXPECT_EQ(buffer[79], '\0');
}

TEST(StatusText, ShortDescriptionLeavesTheRestZero) {
    char buffer[80];
    std::memset(buffer, 'x', sizeof buffer);
    CopyErrorDescription(buffer, "Invalid DeviceID!");
    EXPECT_STREQ(buffer, "Invalid DeviceID!");
    // Starts at index 17, the terminator itself, and runs to index 79.
    for (size_t i = std::strlen("Invalid DeviceID!"); i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], '\0') << i;
}

}  // namespace
}  // namespace qlq
