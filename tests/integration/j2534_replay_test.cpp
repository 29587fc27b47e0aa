// send --replay with logs as can-utils writes them, against q4sim: nothing lost however long the
// replay, the lines canplayer tolerates, and canplayer's options.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "j2534_app.h"
#include "support/program_run.h"
#include "support/q4sim_process.h"

namespace qlq {
namespace {

struct ReplayUsageCase {
    std::vector<std::string> args;
    const char* message;  // a regular expression on stderr
};

class ReplayUsage : public ::testing::TestWithParam<ReplayUsageCase> {
  public:
    static void SetUpTestSuite() {
        WriteFile(Log(), "# a comment\n(1.000000) can0 123#00\n(1.010000) can0 123##100\n");
        WriteFile(BadLog(), "(1.000000) can0 123#00\n\n(1.0100) can0 123#01\n");
        // A huge comment is skipped; a huge entry is refused, not read whole.
        WriteFile(LongLog(), std::string(100000, '#') + "\n(1.000000) can0 123#00\n(2.000000) can0 123#" +
                                 std::string(2000, '0') + "\n");
    }
    static void TearDownTestSuite() {
        unlink(Log().c_str());
        unlink(BadLog().c_str());
        unlink(LongLog().c_str());
    }
    static std::string Log() { return TempPath("usage.log"); }
    static std::string BadLog() { return TempPath("bad.log"); }
    static std::string LongLog() { return TempPath("long.log"); }
};

TEST_P(ReplayUsage, ExitTwoBeforeAnyDeviceIsOpened) {
    std::vector<std::string> args{"send", "tcp://127.0.0.1", "--replay"};
    for (const std::string& word : GetParam().args)
        args.push_back(word == "LOG" ? Log() : word == "BAD" ? BadLog() : word == "LONG" ? LongLog() : word);
    const ProgramOutput r = RunProgram(J2534(args));
    EXPECT_EQ(r.exitCode, 2) << Describe(r);
    EXPECT_TRUE(Printed(r.err, GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(
    App, ReplayUsage,
    ::testing::Values(
        ReplayUsageCase{{"LOG", "--loop", "0"}, "--loop must be above 0"},
        ReplayUsageCase{{"LOG", "-l", "x"}, "--loop must be a number"},
        ReplayUsageCase{{"LOG", "-g", "3600001"}, "--gap 3600001 is out of range"},
        ReplayUsageCase{{"LOG", "--interface", "vcan0"}, "has no frames to replay of interface vcan0"},
        ReplayUsageCase{{"LOG", "--filter", "456"}, "has no frames to replay that pass --filter"},
        ReplayUsageCase{{"BAD"}, "bad.log line 3: bad time stamp"},
        ReplayUsageCase{{"LONG"}, "long.log line 3: longer than 1024 characters"}));

TEST(App, ReplayOptionsBelongToTheReplay) {
    const ProgramOutput r =
        RunProgram(J2534({"send", "tcp://127.0.0.1", "--protocol", "can", "-t", "7DF", "00"}));
    EXPECT_EQ(r.exitCode, 2) << Describe(r);
    EXPECT_TRUE(Printed(r.err, "--ignore-timestamps belongs to send --replay"));
}

// Frames far more than the device's receive queue holds, sent as fast as the bus takes them: every
// echo is read and logged, in the order sent.
TEST(App, ReplayOfAHundredThousandFramesLogsEveryEcho) {
    Q4SimProcess sim;
    ASSERT_TRUE(sim.Start({"--no-bus-timing"}));
    const std::string log = TempPath("many.log"), echoed = TempPath("many-echo.log");
    constexpr unsigned kFrames = 100000;
    {
        std::ofstream out(log);
        char line[64];
        for (unsigned i = 0; i < kFrames; ++i) {
            std::snprintf(line, sizeof line, "(%u.%06u) can0 %03X#%08X\n", 1000 + i / 100000, i % 100000 * 10,
                          i % 0x800, i);
            out << line;
        }
    }
    const ProgramOutput r =
        RunProgram(J2534({"send", sim.TcpDataPort(), "--replay", log, "-t", "--loopback", "--log", echoed}),
                   std::chrono::seconds(110));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Printed(r.err, "\n100000 frames sent in [0-9.]+ s \\([0-9]+ frames/s\\)\\.\n$")) << r.err;
    const std::vector<std::string> lines = LogLines(echoed);
    ASSERT_EQ(lines.size(), kFrames);
    char expected[32];
    for (unsigned i = 0; i < kFrames; ++i) {
        std::snprintf(expected, sizeof expected, "can0 %03X#%08X", i % 0x800, i);
        ASSERT_EQ(LogEntry(lines[i]).second, expected) << "echo " << i;
    }
    unlink(log.c_str());
    unlink(echoed.c_str());
}

// A Vector ASC trace converted by can-utils' asc2log: direction markers after every frame, a remote,
// a CAN FD and an error frame among the data frames, two channels.
TEST(App, ReplayTakesWhatAsc2logWrites) {
    const std::string asc = TempPath("trace.asc"), log = TempPath("trace.log"),
                      echoed = TempPath("trace-echo.log");
    WriteFile(asc,
              "date Sun Jan 3 13:00:00.000 2027\n"
              "base hex  timestamps absolute\n"
              "internal events logged\n"
              "Begin Triggerblock Sun Jan 3 13:00:00.000 2027\n"
              "   0.000000 Start of measurement\n"
              "   0.010000 1  123             Rx   d 8 11 22 33 44 55 66 77 88\n"
              "   0.020000 1  18DAF110x       Tx   d 2 01 02\n"
              "   0.030000 1  123             Rx   r\n"
              "   0.035000 2  7E8             Rx   d 1 41\n"
              "   0.040000 1  ErrorFrame\n"
              "   0.050000 CANFD   1 Rx        123                                   1 0 8  8 11 22 33 44 55 "
              "66 77 88        0    0      1000        0        0        0        0        0\n"
              "End TriggerBlock\n");
    ASSERT_NE(std::string(ASC2LOG_PATH).find("asc2log"), std::string::npos) << "can-utils is not installed";
    const ProgramOutput converted = RunProgram({ASC2LOG_PATH, "-I", asc, "-O", log});
    ASSERT_EQ(converted.exitCode, 0) << Describe(converted);
    ASSERT_TRUE(Printed(LogLines(log).at(0), " R$")) << "asc2log writes direction markers";

    Q4SimProcess sim;
    ASSERT_TRUE(sim.Start());
    ProgramOutput r =
        RunProgram(J2534({"send", sim.TcpDataPort(), "--replay", log, "--loopback", "--log", echoed}));
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(Printed(r.err, "^Replaying 3 frames "));
    EXPECT_TRUE(Printed(r.err, "warning: skipped 1 remote frame, 1 CAN FD frame, 1 error frame of the log"));
    std::vector<std::string> lines = LogLines(echoed);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(LogEntry(lines[0]).second, "can0 123#1122334455667788");
    EXPECT_EQ(LogEntry(lines[1]).second, "can0 18DAF110#0102");
    EXPECT_EQ(LogEntry(lines[2]).second, "can0 7E8#41");

    // The second channel alone, three times, each 30 ms after the one before (its one frame has no
    // interval of its own in the log).
    r = RunProgram(J2534({"send", sim.TcpDataPort(), "--replay", log, "--interface", "can1", "-l", "3", "-g",
                          "30", "--loopback", "--log", echoed}));
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_FALSE(Printed(r.err, "warning")) << "the skipped frames are all on can0";
    lines = LogLines(echoed);
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string& line : lines) EXPECT_EQ(LogEntry(line).second, "can1 7E8#41");
    EXPECT_GE(LogEntry(lines[2]).first - LogEntry(lines[0]).first, 2 * 30000 - 1000) << lines[0] << lines[2];
    for (const std::string& path : {asc, log, echoed}) unlink(path.c_str());
}

}  // namespace
}  // namespace qlq
