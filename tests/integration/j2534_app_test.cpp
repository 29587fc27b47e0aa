// The j2534 application as a technician runs it: the built program against q4sim processes,
// judged by its exit status and what it prints.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "program_run.h"
#include "q4sim_process.h"

namespace qlq {
namespace {

// Puts the program and the library option in front of the caller's arguments, so a test names only
// the command and what follows it. An empty list is the call without a command.
std::vector<std::string> J2534(std::vector<std::string> args) {
    args.insert(args.begin(), {J2534_PATH, "--lib", QLQ432_LIBRARY_PATH});
    return args;
}

::testing::AssertionResult Printed(const std::string& text, const std::string& pattern) {
    // This searches rather than matching the whole text: a pattern has to bring its own ^ and $
    // where nothing else may be printed, and must escape the characters that are special in a
    // regular expression.
    if (std::regex_search(text, std::regex(pattern)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no match for /" << pattern << "/ in:\n" << text;
}

std::string Describe(const ProgramOutput& r) {
    return "stdout:\n" + r.out + "stderr:\n" + r.err;
}

struct UsageCase {
    std::vector<std::string> args;
    const char* message;  // a regular expression on stderr
};

class UsageErrors : public ::testing::TestWithParam<UsageCase> {};

// No simulator runs here: every one of these must be refused before the library is even asked.
TEST_P(UsageErrors, ExitTwoWithAMessageAndTheUsage) {
    const ProgramOutput r = RunProgram(J2534(GetParam().args));
    // Exit status 2 is kept for a wrong command line; a call that fails at the library or the
    // device ends with 1.
    EXPECT_EQ(r.exitCode, 2) << Describe(r);
    EXPECT_TRUE(Printed(r.err, GetParam().message));
    EXPECT_TRUE(Printed(r.err, "usage: j2534"));
}

const char kPort[] = "tcp://127.0.0.1";

// Several cases sit just past a limit. The filter FF:00 is well formed but only one byte long,
// 000007D has seven digits and so half a byte left over, 01 to 08 followed by 09 makes nine data
// bytes, and 0x1FFFFFFFF needs 33 bits.
INSTANTIATE_TEST_SUITE_P(
    App, UsageErrors,
    ::testing::Values(
        UsageCase{{}, "no command given"}, UsageCase{{"flash", kPort}, "unknown command \"flash\""},
        UsageCase{{"info", "127.0.0.2"}, "unexpected argument \"127.0.0.2\""},
        UsageCase{{"info", kPort, "--verbose"}, "unknown option --verbose"},
        UsageCase{{"monitor", kPort}, "--protocol .* is required"},
        UsageCase{{"monitor", kPort, "--protocol", "most"}, "unknown protocol \"most\""},
        UsageCase{{"monitor", kPort, "--protocol", "can", "--baud", "fast"}, "--baud must be a number"},
        UsageCase{{"monitor", kPort, "--protocol", "can", "--count", "0"}, "--count must be above 0"},
        UsageCase{{"monitor", kPort, "--protocol", "can", "--duration", "-1"}, "--duration must be a number"},
        UsageCase{{"monitor", kPort, "--protocol", "can", "--filter", "FFFF"}, "--filter is MASK:PATTERN"},
        UsageCase{{"monitor", kPort, "--protocol", "can", "--filter", "FF:00"},
                  "at least the 4-byte CAN identifier"},
        UsageCase{{"monitor", kPort, "--protocol", "iso15765", "--filter", "FFFFFFFF:000007E8"},
                  "MASK:PATTERN:FLOWCONTROL"},
        UsageCase{{"send", kPort, "--protocol", "can", "000007DF", "0G"}, "\"0G\" is not hexadecimal bytes"},
        UsageCase{{"send", kPort, "--protocol", "can", "000007D"}, "one hex digit"},
        UsageCase{{"send", kPort, "--protocol", "can", "000007DF", "0102030405060708", "09"},
                  "0 to 8 data bytes"},
        UsageCase{{"send", kPort, "--protocol", "can"}, "no message bytes given"},
        UsageCase{{"config", kPort, "get", "DATA_SPEED"}, "unknown parameter \"DATA_SPEED\""},
        UsageCase{{"config", kPort, "set", "LOOPBACK"}, "set takes PARAM=VALUE"},
        UsageCase{{"config", kPort, "set", "LOOPBACK=0x1FFFFFFFF"}, "out of range"},
        UsageCase{{"config", kPort, "list"}, "config needs get or set"},
        UsageCase{{"uds", kPort, "read-did", "F1"}, "4 hex digits"},
        UsageCase{{"uds", kPort, "download", "/nonexistent/image.bin"}, "cannot open /nonexistent/image.bin"},
        UsageCase{{"uds", kPort, "erase"}, "unknown uds action \"erase\""}));

TEST(App, HelpListsEveryCommand) {
    const ProgramOutput r = RunProgram(J2534({"--help"}));
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    // The line break, the two spaces before the name and the space after it tie the match to an
    // entry of the command list, so a name mentioned in running text does not count.
    for (const char* command : {"info", "version", "vbatt", "monitor", "send", "config", "obd", "uds"})
        EXPECT_TRUE(Printed(r.out, std::string("\n  ") + command + " ")) << command;
}

TEST(App, FailedCallsExitOneWithStatusNameAndLastError) {
    // Nothing listens on this address, and a library that is not there cannot be used at all.
    LoopbackAddress unused;
    ASSERT_TRUE(unused.Acquire());
    ProgramOutput r = RunProgram(J2534({"info", "tcp://" + unused.text()}));
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(Printed(
        r.err, "^ERROR: PassThruOpen returned ERR_DEVICE_NOT_CONNECTED: Failed to open data port\\."));

    // Built by hand because J2534() would put the real library's path in front.
    r = RunProgram({J2534_PATH, "--lib", "/nonexistent/libqlq432.so", "info"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(Printed(r.err, "^ERROR: cannot load /nonexistent/libqlq432.so"));
}

// Each Run is a new process that loads the library and opens the device afresh, so between two
// runs of a test only the simulator keeps any state. A test has to start sim_ first, with the
// options it needs.
class AppSession : public ::testing::Test {
  protected:
    ProgramOutput Run(std::vector<std::string> args) { return RunProgram(J2534(std::move(args))); }
    Q4SimProcess sim_;
};

TEST_F(AppSession, InfoVersionAndBatteryOverTcpAndUdp) {
    ASSERT_TRUE(sim_.Start({"--firmware-version", "Q4 FW 7.3.1", "--vbatt", "13250"}));
    for (const std::string& port : {sim_.TcpDataPort(), sim_.UdpDataPort()}) {
        SCOPED_TRACE(port);
        ProgramOutput r = Run({"info", port});
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
        EXPECT_TRUE(Printed(r.out, "GenericID: +0x88000000\n"));
        EXPECT_TRUE(Printed(r.out, "Firmware version: +Q4 FW 7.3.1\n"));
        EXPECT_TRUE(Printed(r.out, "DLL version: +.*\\(Quillon Q4\\)\n"));
        EXPECT_TRUE(Printed(r.out, "API version: +04\\.04\n"));
        EXPECT_TRUE(Printed(r.out, "Device closed\\."));

        r = Run({"vbatt", port});
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
        // Anchored at both ends: the voltage is the only thing on standard output. The simulator
        // is given 13250 and the program prints it as volts with three decimals.
        EXPECT_TRUE(Printed(r.out, "^Battery voltage: 13\\.250 V\n$"));
    }
    const ProgramOutput r = Run({"version", sim_.TcpDataPort()});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(Printed(r.out, "^Firmware version: +Q4 FW 7.3.1\n"));
}

TEST_F(AppSession, ObdReadsVinLivePidsAndStoredCodes) {
    ASSERT_TRUE(sim_.Start());
    const ProgramOutput r = Run({"obd", sim_.TcpDataPort()});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    // The VIN is a multi-frame ISO 15765 answer.
    EXPECT_TRUE(Printed(r.out, "VIN: +1Q4SIM00000012345\n"));
    // PID 20 reports which of the PIDs 21 to 40 are supported, so 2F appears only if the program
    // goes on to ask for that second group.
    EXPECT_TRUE(Printed(r.out, "Supported PIDs: +04 05 0C 0D 0F 11 1C 20 2F\n"));
    // The live values may change between runs, so only their form is checked. The engine speed
    // must not begin with 0, while the vehicle may stand still and the coolant may be below zero.
    EXPECT_TRUE(Printed(r.out, "Engine speed: +[1-9][0-9]*\\.[0-9]{2} rpm\n"));
    EXPECT_TRUE(Printed(r.out, "Vehicle speed: +[0-9]+ km/h\n"));
    EXPECT_TRUE(Printed(r.out, "Coolant temperature: +-?[0-9]+ deg C\n"));
    EXPECT_TRUE(Printed(r.out, "Stored DTCs: +P0301 P0420\n"));
}

TEST_F(AppSession, ReadsDataIdentifier) {
    ASSERT_TRUE(sim_.Start());
    const ProgramOutput r = Run({"uds", sim_.TcpDataPort(), "read-did", "F190"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    // The bytes are the ASCII codes of the text beside them: 31 51 34 53 49 4D is "1Q4SIM".
    EXPECT_TRUE(Printed(r.out, "^DID F190: 31 51 34 53 49 4D .* \"1Q4SIM00000012345\"\n"));

    // 1234 has the four hex digits that the usage check wants, so the request reaches the ECU and
    // its refusal ends the program with 1, not 2.
    const ProgramOutput refused = Run({"uds", sim_.TcpDataPort(), "read-did", "1234"});
    EXPECT_EQ(refused.exitCode, 1) << Describe(refused);
    EXPECT_TRUE(
        Printed(refused.err, "ERROR: service 0x22 refused by the ECU: request out of range \\(NRC 0x31\\)"));
}

// Gives each test a fresh 256 KiB image file, removed again even when an assertion ends the test
// early.
class Download : public AppSession {
  protected:
    void SetUp() override {
        // The process ID keeps test processes that run at the same time from overwriting each
        // other's image.
        image_ = ::testing::TempDir() + "qlq432-image-" + std::to_string(getpid()) + ".bin";
        // The fixed seed gives the same image in every run, so a failure can be repeated with the
        // same bytes.
        std::mt19937 random(4321);
        std::vector<char> bytes(256 * 1024);
        for (char& b : bytes) b = static_cast<char>(random());
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before the program reads it.
        std::ofstream(image_, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    void TearDown() override { unlink(image_.c_str()); }

    // An ASSERT in here leaves only this helper, not the calling test. A test that adds steps
    // after the call has to check HasFatalFailure() first.
    void ExpectVerifiedDownload(const std::vector<std::string>& simArgs) {
        ASSERT_TRUE(sim_.Start(simArgs));
        const ProgramOutput r = Run({"uds", sim_.TcpDataPort(), "download", image_, "--address", "0x8000"});
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
        // 262144 bytes in blocks of 4093 make 64 full blocks and a last one of 192 bytes, so the
        // transfer also covers a short final block.
        EXPECT_TRUE(Printed(r.out, "Downloading 262144 bytes to 0x00008000 in blocks of 4093 bytes\n"));
        // Not a terminal here: progress comes as plain lines, ending at the whole image.
        EXPECT_TRUE(Printed(r.out, "Download: 262144 of 262144 bytes \\(100%\\)\n"));
        EXPECT_TRUE(Printed(r.out, "Download verified: the ECU's CRC-32 0x[0-9A-F]{8} matches the file\n"));
    }

    std::string image_;
};

TEST_F(Download, EcuConfirmsTheChecksum) {
    ExpectVerifiedDownload({"--no-bus-timing"});
}

TEST_F(Download, EcuConfirmsTheChecksumDespiteFaults) {
    // One answer in 40 is lost and one in 40 damaged, so about one in 20 costs an attempt. With
    // three attempts for a command, much higher rates would make a failed download likely. The
    // seed keeps the choice of faults repeatable.
    ExpectVerifiedDownload({"--no-bus-timing", "--seed", "7", "--drop-response", "40", "--corrupt-crc", "40",
                            "--junk", "30", "--split-writes", "20"});
}

// The 900 KiB are appended to the 256 KiB from SetUp, which gives 1156 KiB against a limit of
// 1024.
TEST_F(Download, ImageTheEcuRefusesEndsTheSession) {
    // Above the ECU's 1 MiB limit: request download is refused before any block is sent.
    std::ofstream(image_, std::ios::binary | std::ios::app) << std::string(900 * 1024, '\x5A');
    ASSERT_TRUE(sim_.Start({"--no-bus-timing"}));
    const ProgramOutput r = Run({"uds", sim_.TcpDataPort(), "download", image_});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(Printed(r.err, "ERROR: service 0x34 refused by the ECU: upload/download not accepted"));
    // The colon matters: progress lines begin with "Download:", which the announcement
    // "Downloading ..." does not contain.
    EXPECT_FALSE(Printed(r.out, "Download:")) << "no block may be sent";
}

TEST_F(AppSession, MonitorPrintsTrafficAndStopsCleanlyOnInterrupt) {
    ASSERT_TRUE(sim_.Start({"--traffic"}));
    ProgramOutput r = Run({"monitor", sim_.TcpDataPort(), "--protocol", "can", "--count", "3"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    // Anchored at both ends, so standard output holds exactly three frames and nothing else; the
    // summary goes to standard error.
    EXPECT_TRUE(Printed(r.out, "^( +[0-9]+\\.[0-9]{6} RX [0-9A-F]{8}( [0-9A-F]{2})*\n){3}$"));
    EXPECT_TRUE(Printed(r.err, "3 messages received\\.\n"));

    ProgramRun monitor;
    ASSERT_TRUE(monitor.Start(J2534({"monitor", sim_.TcpDataPort(), "--protocol", "can"})));
    // Waiting for a first frame proves that the monitor is running before the signal is sent, and
    // it is why the count below can be required to be above 0.
    ASSERT_TRUE(monitor.WaitForOutput(" RX ", std::chrono::seconds(20)));
    monitor.Signal(SIGINT);
    r = monitor.Wait(std::chrono::seconds(20));
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(Printed(r.err, "[1-9][0-9]* messages? received \\(interrupted\\)\\.\n"));
    // Disconnected and closed: the device takes the next session at once.
    r = Run({"info", sim_.TcpDataPort()});
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
}

TEST_F(AppSession, MonitorEndsAfterItsDuration) {
    ASSERT_TRUE(sim_.Start());
    // Without --traffic no frames are expected and no --count is given, so it is the duration that
    // has to end the run.
    const ProgramOutput r =
        Run({"monitor", sim_.TcpDataPort(), "--protocol", "iso15765", "--duration", "0.3"});
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(Printed(r.err, "0 messages received\\.\n"));
}

TEST_F(AppSession, SendWithLoopbackSeesItsOwnFrame) {
    ASSERT_TRUE(sim_.Start());
    ProgramOutput r =
        Run({"send", sim_.TcpDataPort(), "--protocol", "can", "--loopback", "000007DF", "02 01 0D"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    // The four identifier bytes count as part of the message: 4 + 3 = 7. The data may come as one
    // argument with spaces in it.
    EXPECT_TRUE(Printed(r.out, "Sent 7 bytes on can: 00 00 07 DF 02 01 0D\n"));
    EXPECT_TRUE(Printed(r.out, " TX 000007DF 02 01 0D\n"));

    // A multi-frame ISO 15765 message comes back whole.
    r = Run({"send", sim_.TcpDataPort(), "--protocol", "iso15765", "--loopback", "000007E0",
             "2E F1 90 31 32 33 34 35 36 37 38 39 30"});
    // 13 data bytes do not fit one CAN frame. ISO 15765 sends them as a first frame with 6 and a
    // consecutive frame with 7.
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(Printed(r.out, " TX 000007E0 2E F1 90 31 32 33 34 35 36 37 38 39 30\n"));
}

TEST_F(AppSession, ConfigSetsAndReadsParameters) {
    ASSERT_TRUE(sim_.Start());
    ProgramOutput r = Run({"config", sim_.TcpDataPort(), "get", "DATA_RATE", "loopback"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    // Parameter names are accepted in lower case and printed in upper case, in the order asked
    // for.
    EXPECT_EQ(r.out, "DATA_RATE = 500000\nLOOPBACK = 0\n");

    r = Run(
        {"config", sim_.TcpDataPort(), "--protocol", "iso15765", "set", "LOOPBACK=1", "ISO15765_BS=0x08"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    // Values may be given in hexadecimal but are printed in decimal, so 0x08 comes back as 8.
    EXPECT_EQ(r.out, "LOOPBACK = 1\nISO15765_BS = 8\n");

    // The device refuses a parameter that the protocol does not have.
    r = Run({"config", sim_.TcpDataPort(), "set", "P1_MAX=10"});
    // P1_MAX is a name the program knows, otherwise it would end with 2 as DATA_SPEED does. The
    // pattern leaves open which error status the device answers with.
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(Printed(r.err, "^ERROR: PassThruIoctl\\(SET_CONFIG\\) returned ERR_[A-Z_]+: "));
}

}  // namespace
}  // namespace qlq
