// What the configuration application asks a device, through the built library against q4sim: the
// test of a device, the bus sampling, and a device that goes away under either.
#include "device_probe.h"

#include <gtest/gtest.h>

#include "support/library_fixture.h"
#include "support/q4sim_process.h"

namespace qlq::config {
namespace {

// Each test starts its own simulator process, hands the loaded library and the simulator's TCP
// port to the probing code, and checks the report, sample or exception that comes back. The
// fixture is built anew for each test, so stopping the simulator in one leaves the others alone. A
// session is local to its test body and so ends before the simulator member does.
class DeviceProbe : public LibraryFixture {
  protected:
    Q4SimProcess sim_;
};

// The first match wins; a missing label yields a text naming it, so a failed EXPECT_EQ shows which
// field was absent.
std::string Field(const ReportFields& fields, const std::string& label) {
    for (const auto& [l, v] : fields)
        if (l == label)
            return v;
    return "(no " + label + ")";
}

TEST_F(DeviceProbe, TestReadsVersionsIdentityAndBattery) {
    ASSERT_TRUE(sim_.Start({"--firmware-version", "7.1.3", "--vbatt", "13805"}));
    const DeviceReport report = TestDevice(library(), sim_.TcpDataPort());
    ASSERT_EQ(report.failure, "");
    const ReportFields fields = FieldsOf(report);
    EXPECT_EQ(Field(fields, "Firmware version"), "7.1.3");
    EXPECT_EQ(Field(fields, "API version"), "04.04");
    // The simulator was given millivolts: 13805 / 1000 is shown as 13.805 V.
    EXPECT_EQ(Field(fields, "Battery voltage"), "13.805 V");
    EXPECT_TRUE(report.hasIdentity) << report.identityProblem;
    EXPECT_NE(Field(fields, "Serial number"), "");
    EXPECT_NE(ReportText(report).find("Firmware version: 7.1.3\n"), std::string::npos);
}

TEST_F(DeviceProbe, ADeviceThatIsNotThereIsAFailedTestWithTheLibrarysText) {
    ASSERT_TRUE(sim_.Start());
    // Taken while the simulator runs, because the address is needed after Stop.
    const std::string port = sim_.TcpDataPort();
    sim_.Stop();
    const DeviceReport report = TestDevice(library(), port);
    EXPECT_NE(report.failure.find("PassThruOpen returned ERR_DEVICE_NOT_CONNECTED"), std::string::npos)
        << report.failure;
    EXPECT_EQ(Field(FieldsOf(report), "Result"), "FAILED: " + report.failure);
}

TEST_F(DeviceProbe, BusSamplesCountTheTrafficAndTheWaveformAccuracy) {
    ASSERT_TRUE(sim_.Start({"--traffic"}));
    BusSession session(library(), sim_.TcpDataPort(), *app::FindProtocol("can"));
    // This first sample may still count no frames, so only the accuracy is checked on it.
    BusSample sample = session.Sample();
    EXPECT_TRUE(sample.hasAccuracy);
    EXPECT_GT(sample.accuracyNs, 0u);
    // The simulator's background frames arrive; wait for them to be counted.
    for (int i = 0; i < 200 && sample.received == 0; ++i) sample = session.Sample();
    EXPECT_GT(sample.received, 0u);
}

TEST_F(DeviceProbe, ABusSessionWhoseDeviceDiesThrowsInsteadOfHanging) {
    ASSERT_TRUE(sim_.Start());
    BusSession session(library(), sim_.TcpDataPort(), *app::FindProtocol("j1850vpw"));
    // Sampling works while the device lives, which ties the later throw to Stop.
    EXPECT_NO_THROW(session.Sample());
    sim_.Stop();
    EXPECT_THROW(session.Sample(), app::J2534Error);
}

}  // namespace
}  // namespace qlq::config
