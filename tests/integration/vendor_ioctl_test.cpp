// The vendor IOCTLs end to end on Linux: the built library against q4sim processes, one restarted
// with the same state file to show that stored user data survives.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/q4sim_process.h"
#include "support/vendor_scenarios.h"

namespace qlq {
namespace {

// Runs shared scenarios from vendor_e2e against the built library, with a fresh simulator for each
// test. SetUp loads the library, and each test passes its function table and the simulator's data
// port to one or two scenarios, which make the calls. Only the user data test starts two
// simulators, one after the other on one state file.
class VendorIoctls : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        library = PassThruLibrary::Load(QLQ432_LIBRARY_PATH, &error);
        ASSERT_NE(nullptr, library) << error;
    }
    // Belongs to the fixture, so it outlives the simulators, which are local to the test bodies,
    // and keeps the function table valid for the scenarios.
    std::unique_ptr<PassThruLibrary> library;
};

TEST_F(VendorIoctls, DeviceInformationRoundTrip) {
    Q4SimProcess sim;
    ASSERT_TRUE(sim.Start());
    vendor_e2e::DeviceInfoRoundTrip(library->api(), sim.TcpDataPort());
}

TEST_F(VendorIoctls, UserDataSurvivesARestartAndIsErased) {
    const std::string state = "/tmp/qlq432-vendor-state-" + std::to_string(getpid());
    // Starts from no stored items, even if an earlier process with the same ID left its file
    // behind.
    std::remove(state.c_str());
    {
        // The scope ends the first simulator object before the second one reads the state file.
        Q4SimProcess sim;
        ASSERT_TRUE(sim.Start({"--state-file", state}));
        vendor_e2e::WriteUserData(library->api(), sim.TcpDataPort());
    }
    Q4SimProcess restarted;
    ASSERT_TRUE(restarted.Start({"--state-file", state}));
    vendor_e2e::ReadBackAndEraseUserData(library->api(), restarted.TcpDataPort());
    std::remove(state.c_str());
}

TEST_F(VendorIoctls, FleetLoggerStreamsWhileOtherCallsWork) {
    Q4SimProcess sim;
    ASSERT_TRUE(sim.Start({"--fleet-interval", "100"}));
    vendor_e2e::FleetLoggerStreaming(library->api(), sim.TcpDataPort());
}

TEST_F(VendorIoctls, BusStatisticsCountTheFramesSent) {
    Q4SimProcess sim;
    ASSERT_TRUE(sim.Start());
    vendor_e2e::BusStatisticsCountFramesSent(library->api(), sim.TcpDataPort());
}

TEST_F(VendorIoctls, DisplayPidAndJ1850Information) {
    Q4SimProcess sim;
    ASSERT_TRUE(sim.Start());
    vendor_e2e::DisplayPidAndJ1850Information(library->api(), sim.TcpDataPort());
}

}  // namespace
}  // namespace qlq
