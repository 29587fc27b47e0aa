// The vendor IOCTLs as a Windows application meets them: qlq432.dll loaded from the program's own
// folder, against the q4sim at QLQ_Q4SIM_ADDRESS (started by scripts/wine-e2e). The user data test
// is split in two runs against two simulator starts with one state file, so the item must survive
// the restart.
#include <cstdlib>

#include "support/vendor_scenarios.h"

namespace qlq::vendor_e2e {
namespace {

class VendorE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* address = std::getenv("QLQ_Q4SIM_ADDRESS");
        ASSERT_NE(nullptr, address) << "QLQ_Q4SIM_ADDRESS is not set (run through scripts/wine-e2e)";
        port = std::string("tcp://") + address;
        std::string error;
        library = PassThruLibrary::Load(QLQ432_LIBRARY_NAME, &error);
        ASSERT_NE(nullptr, library) << error;
    }
    std::string port;
    std::unique_ptr<PassThruLibrary> library;
};

TEST_F(VendorE2E, DeviceInfo) {
    DeviceInfoRoundTrip(library->api(), port);
}
TEST_F(VendorE2E, UserDataWrite) {
    WriteUserData(library->api(), port);
}
TEST_F(VendorE2E, UserDataReadBackAfterRestartAndErase) {
    ReadBackAndEraseUserData(library->api(), port);
}
TEST_F(VendorE2E, FleetLoggerStreaming) {
    FleetLoggerStreaming(library->api(), port);
}
TEST_F(VendorE2E, DisplayPidAndJ1850Information) {
    DisplayPidAndJ1850Information(library->api(), port);
}
TEST_F(VendorE2E, BusStatistics) {
    BusStatisticsCountFramesSent(library->api(), port);
}

}  // namespace
}  // namespace qlq::vendor_e2e
