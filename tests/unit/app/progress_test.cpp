// The rate and time left that a download's progress line shows on a terminal.
#include "progress.h"

#include <gtest/gtest.h>

namespace qlq::app {
namespace {

TEST(Progress, RateAndTimeLeftFollowTheBytesSoFar) {
    const struct {
        uint64_t done, total, elapsedMs;
        const char* text;
    } cases[] = {
        {0, 1000, 500, ""},                              // nothing moved yet: no rate to tell
        {1000, 5000, 0, ""},                             // no time passed
        {500, 1000, 1000, "500 B/s, 0:01 left"},         //
        {51200, 512000, 2000, "25.0 KiB/s, 0:18 left"},  // 460800 bytes at 25600 B/s
        {3u << 20, 9u << 20, 1000, "3.0 MiB/s, 0:02 left"},
        {100000, 6100000, 1000, "97.7 KiB/s, 1:00 left"},
        {262144, 262144, 4000, "64.0 KiB/s, 0:00 left"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RateText(c.done, c.total, c.elapsedMs), c.text) << c.done << " of " << c.total;
}

}  // namespace
}  // namespace qlq::app
