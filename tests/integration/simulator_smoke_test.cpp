// The harness itself: the built library loads as an application loads it, and simulators start on
// addresses of their own and stop cleanly.
#include <gtest/gtest.h>

#include <string>

#include "common/passthru_library.h"
#include "support/q4sim_process.h"

namespace qlq {
namespace {

TEST(Harness, LibraryLoadsWithEveryExport) {
    std::string error;
    EXPECT_NE(PassThruLibrary::Load(QLQ432_LIBRARY_PATH, &error), nullptr) << error;
}

TEST(Harness, SimulatorsGetTheirOwnAddressAndStop) {
    Q4SimProcess first;
    ASSERT_TRUE(first.Start());
    Q4SimProcess second;
    ASSERT_TRUE(second.Start());
    EXPECT_NE(first.address(), second.address());
    EXPECT_TRUE(CanConnectTcp(second.address(), kQ4SimPort));

    const std::string address = first.address();
    first.Stop();
    EXPECT_FALSE(first.Running());
    EXPECT_FALSE(CanConnectTcp(address, kQ4SimPort)) << "q4sim still listening after Stop on " << address;
    EXPECT_TRUE(CanConnectTcp(second.address(), kQ4SimPort));
}

}  // namespace
}  // namespace qlq
