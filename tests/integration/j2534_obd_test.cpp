// obd watch against q4sim: live values of the PIDs asked, of every ECU that has them, until Ctrl+C.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "j2534_app.h"
#include "support/program_run.h"
#include "support/q4sim_process.h"

namespace qlq {
namespace {

TEST(Obd, WatchShowsLiveValuesWithUnitsUntilInterrupted) {
    Q4SimProcess sim;
    ASSERT_TRUE(sim.Start({"--refuse-pid", "0x05"}));
    const std::string csv = TempPath("watch.csv");
    ProgramRun watch;
    ASSERT_TRUE(watch.Start(
        J2534({"obd", sim.TcpDataPort(), "watch", "0C", "0x0d", "05", "--interval", "100", "--csv", csv})));
    ASSERT_TRUE(watch.WaitForOutput(" rpm", std::chrono::seconds(20)));
    watch.Signal(SIGINT);
    const ProgramOutput r = watch.Wait(std::chrono::seconds(20));
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    // Vehicle speed from both ECUs; the refused PID says so in its column.
    EXPECT_TRUE(
        Printed(r.out,
                "\n  time \\(s\\)  7E8 Engine speed  7E8 Vehicle speed  7E9 Vehicle speed  7E8 Engine "
                "coolant temperature\n"));
    EXPECT_TRUE(Printed(r.out,
                        "\n +0\\.000 +[0-9]+\\.[0-9]{2} rpm +[0-9]+ km/h +[0-9]+ km/h +refused: "
                        "conditionsNotCorrect \\(NRC 0x22\\)\n"));
    EXPECT_TRUE(Printed(r.err, "[1-9][0-9]* readings? \\(interrupted\\)\\.\n$"));

    const std::vector<std::string> lines = LogLines(csv);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(
        lines[0],
        "time_s,7E8 Engine speed (rpm),7E8 Vehicle speed (km/h),7E9 Vehicle speed (km/h),7E8 Engine coolant "
        "temperature (deg C)");
    EXPECT_TRUE(Printed(lines[1],
                        "^0\\.000,[0-9]+\\.[0-9]{2},[0-9]+,[0-9]+,refused: conditionsNotCorrect \\(NRC "
                        "0x22\\)$"));
    unlink(csv.c_str());
}

TEST(Obd, WatchOfAPidNoEcuHasEndsBeforeTheFirstReading) {
    Q4SimProcess sim;
    ASSERT_TRUE(sim.Start());
    const ProgramOutput r = RunProgram(J2534({"obd", sim.TcpDataPort(), "watch", "0C", "5C"}));
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(Printed(r.err,
                        "ERROR: no ECU supports PID 5C \\(Engine oil temperature\\); the supported PIDs are "
                        "7E8: 04 05 0C .*; 7E9: 0D\n$"));
    EXPECT_FALSE(Printed(r.out, "time \\(s\\)"));
}

}  // namespace
}  // namespace qlq
