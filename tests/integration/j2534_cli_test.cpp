// The command line of the programs as a technician meets it: versions, where PORT may stand, and the
// words the j2534 tool finds for what went wrong.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "j2534_app.h"
#include "support/program_run.h"
#include "support/q4sim_process.h"

namespace qlq {
namespace {

std::string Beside(const char* program, const char* name) {
    return std::filesystem::path(program).parent_path().append(name).string();
}

TEST(Cli, EveryProgramTellsItsVersion) {
    for (const std::string& program :
         {std::string(J2534_PATH), std::string(Q4SIM_PATH), Beside(QLQ432_LIBRARY_PATH, "qlqtrace")}) {
        const ProgramOutput r = RunProgram({program, "--version"});
        EXPECT_EQ(r.exitCode, 0) << program << "\n" << Describe(r);
        EXPECT_TRUE(Printed(r.out, "^(j2534|q4sim|qlqtrace) [0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+\n$"))
            << program;
    }
}

TEST(Cli, QlqtraceNamesADirectoryAsOne) {
    for (const char* command : {"show", "info", "follow"}) {
        const std::string dir = ::testing::TempDir();
        const ProgramOutput r = RunProgram({Beside(QLQ432_LIBRARY_PATH, "qlqtrace"), command, dir});
        EXPECT_EQ(r.exitCode, 1) << command << "\n" << Describe(r);
        EXPECT_TRUE(Printed(r.err, "is a directory, not a trace file")) << command;
    }
}

// Each command's help names every option it takes and shows examples.
TEST(Cli, CommandHelpListsEveryOptionWithExamples) {
    const struct {
        const char* command;
        std::vector<const char*> options;
    } kCommands[] = {
        {"monitor",
         {"--protocol", "--baud", "--filter", "--count", "--duration", "--log", "--interface", "--pcap"}},
        {"send",
         {"--protocol", "--baud", "--filter", "--loopback", "--replay", "--interface", "--loop", "--gap",
          "--ignore-timestamps", "--log"}},
        {"config", {"--protocol", "--baud"}},
        {"obd", {"--protocol", "--baud", "--yes", "--interval", "--csv"}},
        {"userdata", {"--max-id", "--output", "--expect"}},
        {"fleet", {"--pid", "--label", "--all", "--count", "--vbatt"}},
        {"stats", {"--protocol", "--baud", "--duration"}},
        {"uds", {"--address",     "--ext-address",   "--baud",          "--session",     "--load-address",
                 "--format",      "--level",         "--output",        "--pre",         "--functional",
                 "--key-program", "--key-library",   "--key-algorithm", "--key-timeout", "--erase-routine",
                 "--erase-args",  "--check-routine", "--check-args",    "--status-mask", "--dry-run",
                 "--no-reset",    "--verify"}},
        {"register", {"--remove"}},
        {"slcan", {"--link", "--bitrate"}},
        {"socketcand", {"--listen", "--bus", "--bitrate"}},
    };
    for (const auto& c : kCommands) {
        const ProgramOutput r = RunProgram(J2534({c.command, "--help"}));
        EXPECT_EQ(r.exitCode, 0) << c.command;
        for (const char* option : c.options)
            EXPECT_TRUE(Printed(r.out, std::string("\n  .*") + option)) << c.command;
        EXPECT_TRUE(Printed(r.out, "\nExamples?:\n  j2534 ")) << c.command;
    }
    const ProgramOutput obd = RunProgram(J2534({"obd", "--help"}));
    EXPECT_TRUE(Printed(obd.out, "Protocol detection: .*\n(.*\n)*.*ISO 9141-2"));
    EXPECT_TRUE(Printed(obd.out, "j2534 obd clear --yes\n"));
}

struct CliUsageCase {
    std::vector<std::string> args;
    const char* message;  // a regular expression on stderr
};

class CliUsage : public ::testing::TestWithParam<CliUsageCase> {};

TEST_P(CliUsage, ExitTwoWithTheReason) {
    const ProgramOutput r = RunProgram(J2534(GetParam().args));
    EXPECT_EQ(r.exitCode, 2) << Describe(r);
    EXPECT_TRUE(Printed(r.err, GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliUsage,
    ::testing::Values(CliUsageCase{{"info", "tcp://127.0.0.1", "udp://127.0.0.1"},
                                   "two PORTs given: \"tcp://127.0.0.1\" and \"udp://127.0.0.1\""},
                      // Nine digits are no whole bytes: an identifier, out of range.
                      CliUsageCase{{"send", "--protocol", "can", "123456789", "00"},
                                   "identifier 123456789 is out of range \\(at most 1FFFFFFF\\)"},
                      CliUsageCase{{"send", "--protocol", "can", "0x1234567890", "00"},
                                   "identifier 0x1234567890 is out of range"},
                      CliUsageCase{{"uds", "--address", "123456789:7E8", "read-did", "F190"},
                                   "--address identifier 123456789 is out of range"},
                      CliUsageCase{{"obd", "watch"}, "obd watch needs the PIDs"},
                      CliUsageCase{{"obd", "watch", "0C", "20"}, "PID 20 is a support bitmap"},
                      CliUsageCase{{"obd", "watch", "100"}, "PID 100 is out of range"},
                      CliUsageCase{{"obd", "--csv", "/tmp/x.csv"}, "--csv belongs to obd watch"},
                      CliUsageCase{{"obd", "clear", "--yes", "0C"},
                                   "unexpected argument \"0C\" after obd clear"},
                      CliUsageCase{{"obd", "watch", "0C", "--csv", "/nonexistent/w.csv"},
                                   "cannot open /nonexistent/w.csv for writing"}));

TEST(Cli, PortMayStandAnywhereAmongTheArguments) {
    Q4SimProcess sim;
    ASSERT_TRUE(sim.Start());
    ProgramOutput r =
        RunProgram(J2534({"config", "get", "DATA_RATE", sim.TcpDataPort(), "--protocol", "can"}));
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(r.out, "DATA_RATE = 500000\n");
    r = RunProgram(J2534({"obd", "clear", "--yes", sim.TcpDataPort()}));
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(Printed(r.out, "ECU 7E8: trouble codes cleared\n"));
}

TEST(Cli, ADeviceStatusIsShownByItsName) {
    Q4SimProcess sim;
    ASSERT_TRUE(sim.Start({"--fail-command", "0x0052", "--fail-status", "25"}));
    const ProgramOutput r = RunProgram(J2534({"monitor", sim.TcpDataPort(), "--protocol", "can"}));
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(Printed(r.err,
                        "^ERROR: PassThruConnect returned ERR_INVALID_BAUDRATE: Device returned "
                        "ERR_INVALID_BAUDRATE \\(25\\)\\.\n$"));
}

// The device serves one host at a time: a second application's open ends the first one's session.
TEST(Cli, ASessionEndedByAnotherApplicationSaysWhy) {
    Q4SimProcess sim;
    ASSERT_TRUE(sim.Start({"--traffic"}));
    ProgramRun monitor;
    ASSERT_TRUE(
        monitor.Start(J2534({"monitor", sim.TcpDataPort(), "--protocol", "can", "--duration", "60"})));
    ASSERT_TRUE(monitor.WaitForOutput(" RX ", std::chrono::seconds(20)));
    const ProgramOutput info = RunProgram(J2534({"info", sim.TcpDataPort()}));
    EXPECT_EQ(info.exitCode, 0) << Describe(info);
    const ProgramOutput r = monitor.Wait(std::chrono::seconds(20));
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(Printed(r.err,
                        "ERR_DEVICE_NOT_CONNECTED: .*\nThe device ends a session when another "
                        "application opens it; if one did meanwhile, that may be the cause\\.\n$"));
}

}  // namespace
}  // namespace qlq
