#pragma once
// Default searches from several threads at once for the one device there is: exactly one of them
// opens it, every other is told it is in use in this process.
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "common/passthru_library.h"
#include "qlq432/j2534.h"

namespace qlq::test {

// The DeviceID of the search that opened the device; none (with the failure recorded) when no
// search did.
inline std::optional<unsigned long> RaceDefaultSearches(const PassThruFunctions& api) {
    constexpr int kThreads = 8;
    long status[kThreads];
    unsigned long ids[kThreads] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] { status[i] = api.PassThruOpen(nullptr, &ids[i]); });
    for (std::thread& t : threads) t.join();
    std::optional<unsigned long> winner;
    for (int i = 0; i < kThreads; ++i) {
        if (status[i] == STATUS_NOERROR) {
            EXPECT_FALSE(winner) << "two searches opened the device";
            winner = ids[i];
        } else {
            EXPECT_EQ(status[i], ERR_DEVICE_IN_USE);
        }
    }
    EXPECT_TRUE(winner) << "no search opened the device";
    return winner;
}

}  // namespace qlq::test
