// The j2534 application as a technician runs it: the built program against q4sim processes,
// judged by its exit status and what it prints.
#include "j2534_app.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/program_run.h"
#include "support/q4sim_process.h"

namespace qlq {
namespace {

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
        UsageCase{{"monitor", kPort, "--protocol", "can", "--filter", "7E8:FFFF"},
                  "--filter mask FFFF is out of range"},
        UsageCase{{"monitor", kPort, "--protocol", "can", "--filter", "7G8"},
                  "--filter identifier must be hexadecimal"},
        UsageCase{{"monitor", kPort, "--protocol", "iso15765", "--filter", "7E9"},
                  "needs the response identifier"},
        UsageCase{{"monitor", kPort, "--protocol", "j1850vpw", "--filter", "FF"},
                  "--filter on j1850vpw is MASK:PATTERN"},
        UsageCase{{"monitor", kPort, "--protocol", "iso15765", "--log", "/tmp/x.log"}, "use --protocol can"},
        UsageCase{{"monitor", kPort, "--protocol", "can", "--log", "/nonexistent/x.log"},
                  "cannot open /nonexistent/x.log for writing: No such file or directory"},
        UsageCase{{"send", kPort, "--replay", "/nonexistent/x.log"},
                  "cannot open /nonexistent/x.log: No such file"},
        UsageCase{{"send", kPort, "--replay", "/dev/zero"}, "/dev/zero is not a regular file"},
        UsageCase{{"userdata", kPort, "put", "1", "/dev/zero"}, "/dev/zero is not a regular file"},
        UsageCase{{"send", kPort, "--replay", "/dev/null", "--log", "/tmp/x.log"}, "add --loopback"},
        UsageCase{{"send", kPort, "--replay", "/dev/null", "--protocol", "iso15765"}, "use --protocol can"},
        UsageCase{{"send", kPort, "--protocol", "can", "--log", "/tmp/x.log", "000007DF"},
                  "--log belongs to send --replay"},
        UsageCase{{"send", kPort, "--protocol", "can", "000007DF", "0G"}, "\"0G\" is not hexadecimal bytes"},
        UsageCase{{"send", kPort, "--protocol", "can", "7DF", "020"}, "one hex digit"},
        UsageCase{{"send", kPort, "--protocol", "can", "7DF", "0102030405060708", "09"}, "0 to 8 data bytes"},
        UsageCase{{"userdata", kPort, "put", "1", "/nonexistent/item.bin"},
                  "cannot open /nonexistent/item.bin: No such file or directory"},
        UsageCase{{"userdata", kPort, "get", "1", "--max-id", "9"}, "--max-id belongs to userdata list"},
        UsageCase{{"stats", kPort, "--protocol", "can", "--duration", "0"}, "--duration must be a number"},
        UsageCase{{"send", kPort, "--protocol", "can", "000007DF", "0102030405060708", "09"},
                  "0 to 8 data bytes"},
        UsageCase{{"send", kPort, "--protocol", "can"}, "no message bytes given"},
        UsageCase{{"config", kPort, "get", "DATA_SPEED"}, "unknown parameter \"DATA_SPEED\""},
        UsageCase{{"config", kPort, "set", "LOOPBACK"}, "set takes PARAM=VALUE"},
        UsageCase{{"config", kPort, "set", "LOOPBACK=0x1FFFFFFFF"}, "out of range"},
        UsageCase{{"config", kPort, "list"}, "config needs get or set"},
        UsageCase{{"obd", kPort, "clear"}, "add --yes"},
        UsageCase{{"obd", kPort, "--protocol", "most"}, "unknown --protocol \"most\""},
        UsageCase{{"obd", kPort, "--yes"}, "--yes belongs to obd clear"},
        UsageCase{{"uds", kPort, "read-did", "F190"}, "uds needs --address"},
        UsageCase{{"uds", kPort, "--address", "7E0", "read-did", "F1G0"},
                  "data identifier must be hexadecimal"},
        UsageCase{{"uds", kPort, "--address", "7E0", "read-did", "1F190"}, "out of range"},
        UsageCase{{"uds", kPort, "--address", "123", "session", "extended"}, "needs the response identifier"},
        UsageCase{{"uds", kPort, "--address", "7E0:18DAF110", "reset"}, "mixes 11-bit and 29-bit"},
        UsageCase{{"uds", kPort, "--address", "7E0", "download", "/nonexistent/image.bin", "--key-algorithm",
                   "q4sim"},
                  "a raw binary needs --load-address"},
        UsageCase{{"uds", kPort, "--address", "7E0", "security", "01"}, "security needs --key-program"},
        UsageCase{{"uds", kPort, "--address", "7E0", "security", "02", "--key-algorithm", "q4sim"},
                  "odd number"},
        UsageCase{{"uds", kPort, "--address", "7E0", "security", "01", "--key-algorithm", "oem"},
                  "unknown --key-algorithm \"oem\""},
        UsageCase{{"uds", kPort, "--address", "7E0", "security", "01", "--key-algorithm", "q4sim",
                   "--key-program", "/bin/true"},
                  "only one of --key-program"},
        UsageCase{{"uds", kPort, "--address", "7E0", "read-did", "F190", "--dry-run"},
                  "option --dry-run does not belong to uds read-did"},
        UsageCase{{"uds", kPort, "--address", "7E0", "session", "sleepy"}, "session is default, extended"},
        UsageCase{{"uds", kPort, "--address", "7E0", "routine", "begin", "FF00"}, "start, stop or results"},
        UsageCase{{"uds", kPort, "--address", "7E0", "erase"}, "unknown uds action \"erase\""},
        UsageCase{{"uds", kPort, "--address", "7E0"},
                  "uds needs an action: session, read-did, write-did, read-dtc, clear-dtc, reset, routine, "
                  "security, request, read-memory, upload or download\n"}));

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
    EXPECT_TRUE(Printed(r.err,
                        "^ERROR: PassThruOpen returned ERR_DEVICE_NOT_CONNECTED: Failed to open data "
                        "port: connection to " +
                            unused.text() + ":1302 refused\\."))
        << r.err;
    // A cause too long for the last-error text: the tool says where the whole story is.
    r = RunProgram(J2534({"info", "com://ttyQ4NoSuchDevice0123456789012345678901234"}));
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(Printed(r.err,
                        "^ERROR: PassThruOpen returned ERR_DEVICE_NOT_CONNECTED: Failed to open data "
                        "port\\.\n.*OVJ2534_DEBUG=1.*qlqtrace show"))
        << r.err;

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
        EXPECT_FALSE(Printed(r.out, "Device closed")) << "nothing beyond the device's own data";

        r = Run({"vbatt", port});
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
        EXPECT_TRUE(Printed(r.out, "^Battery voltage: 13\\.250 V\n$"));
    }
    const ProgramOutput r = Run({"version", sim_.TcpDataPort()});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(Printed(r.out, "^Firmware version: +Q4 FW 7.3.1\n"));
}

// The report of one ECU: from its heading to the next ECU's.
std::string EcuBlock(const std::string& out, const std::string& ecu) {
    const size_t start = out.find("\nECU " + ecu + " ");
    if (start == std::string::npos)
        return "";
    return out.substr(start, out.find("\nECU ", start + 1) - start);
}

TEST_F(AppSession, ObdScanFindsBothEcusAndAsksOnlyTheirPids) {
    ASSERT_TRUE(sim_.Start());
    const ProgramOutput r = Run({"obd", sim_.TcpDataPort()});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(Printed(
        r.err, "^Trying ISO 15765-4 CAN, 11-bit identifiers at 500000 bit/s\\.\\.\\. 2 ECUs answered"));
    EXPECT_TRUE(Printed(
        r.out, "^Protocol: ISO 15765-4 CAN, 11-bit identifiers, 500 kbit/s\nECUs answering: 7E8, 7E9\n"));
    const std::string engine = EcuBlock(r.out, "7E8");
    // The VIN is a multi-frame ISO 15765 answer.
    EXPECT_TRUE(Printed(engine, "^\nECU 7E8 \\(ECM-EngineControl\\)\n  VIN: +1L4SM4E28TA012345\n"));
    EXPECT_TRUE(Printed(engine, "  Supported PIDs: +04 05 0C 0D 0F 11 1C 20 2F\n"));
    EXPECT_TRUE(Printed(engine, "  Engine speed: +[1-9][0-9]*\\.[0-9]{2} rpm\n"));
    EXPECT_TRUE(Printed(engine, "  Engine coolant temperature: +-?[0-9]+ deg C\n"));
    EXPECT_TRUE(
        Printed(engine, "  Stored DTCs: +P0301 P0420\n  Pending DTCs: +P0171\n  Permanent DTCs: +P0420\n"));
    EXPECT_TRUE(
        Printed(engine, "  Freeze frame: +stored by P0301\n(.*\n)*    Engine speed: +2150\\.00 rpm\n"));
    const std::string transmission = EcuBlock(r.out, "7E9");
    EXPECT_TRUE(Printed(transmission, "^\nECU 7E9 \\(TCM-TransmissionCtl\\)\n"));
    EXPECT_TRUE(Printed(transmission, "  Supported PIDs: +0D\n  Vehicle speed: +[0-9]+ km/h\n"));
    EXPECT_FALSE(Printed(transmission, "VIN|Engine speed")) << "asked only what its bitmap lists";
    EXPECT_TRUE(Printed(transmission, "  Stored DTCs: +none\n"));
}

TEST_F(AppSession, ObdRefusedPidDoesNotStopTheReport) {
    ASSERT_TRUE(sim_.Start({"--refuse-pid", "0x0C"}));
    const ProgramOutput r = Run({"obd", sim_.TcpDataPort()});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    const std::string engine = EcuBlock(r.out, "7E8");
    EXPECT_TRUE(
        Printed(engine, "  Engine speed: +refused: conditionsNotCorrect \\(NRC 0x22\\)\n  Vehicle speed: "));
    EXPECT_TRUE(Printed(engine, "  Stored DTCs: +P0301 P0420\n"));
}

TEST_F(AppSession, ObdDetectionGoesOnToTheKLineAndProtocolOverridesIt) {
    ASSERT_TRUE(sim_.Start({"--obd-network", "iso14230", "--no-bus-timing"}));
    ProgramOutput r = Run({"obd", sim_.TcpDataPort()});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(
        Printed(r.err,
                "29-bit identifiers at 250000 bit/s\\.\\.\\. no answer\\.\n"
                "Trying ISO 9141-2 [^\n]*\\.\\.\\. no answer\\.\nTrying ISO 14230-4 .* 1 ECU answered"));
    EXPECT_TRUE(Printed(
        r.out,
        "^Protocol: ISO 14230-4 KWP2000 \\(fast initialisation\\), 10400 bit/s\nECUs answering: 10\n"));
    EXPECT_TRUE(Printed(r.out, "  VIN: +1L4SM4E28TA012345\n"));
    EXPECT_TRUE(Printed(r.out, "  Stored DTCs: +P0301 P0420\n"));

    r = Run({"obd", sim_.TcpDataPort(), "--protocol", "j1850vpw"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(
        Printed(r.err, "^Trying SAE J1850 VPW at 10400 bit/s\\.\\.\\. no answer\\.\nERROR: no ECU answered"));
}

TEST_F(AppSession, ObdClearNeedsConsentThenClearsEveryEcu) {
    ASSERT_TRUE(sim_.Start());
    ProgramOutput r = Run({"obd", sim_.TcpDataPort(), "clear", "--yes"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(Printed(r.out, "ECU 7E8: trouble codes cleared\nECU 7E9: trouble codes cleared\n"));
    r = Run({"obd", sim_.TcpDataPort()});
    EXPECT_TRUE(Printed(EcuBlock(r.out, "7E8"),
                        "  Stored DTCs: +none\n  Pending DTCs: +none\n  Permanent DTCs: +P0420\n"))
        << Describe(r);
}

TEST_F(AppSession, ReadsDataIdentifier) {
    ASSERT_TRUE(sim_.Start());
    const ProgramOutput r = Run({"uds", sim_.TcpDataPort(), "--address", "7E0", "read-did", "F190"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(Printed(r.out, "^DID F190: 31 4C 34 53 4D .* \"1L4SM4E28TA012345\"\n"));

    const ProgramOutput refused = Run({"uds", sim_.TcpDataPort(), "--address", "7E0", "read-did", "1234"});
    EXPECT_EQ(refused.exitCode, 1) << Describe(refused);
    EXPECT_TRUE(
        Printed(refused.err, "ERROR: service 0x22 refused by the ECU: requestOutOfRange \\(NRC 0x31\\)"));
}

std::string HexByte(unsigned b) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", b & 0xFF);
    return text;
}

// Intel HEX: an extended linear address record per segment, 16 data bytes per record.
std::string IntelHex(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& segments) {
    std::string out;
    auto record = [&](std::vector<unsigned> bytes) {
        unsigned sum = 0;
        out += ':';
        for (unsigned b : bytes) {
            out += HexByte(b);
            sum += b;
        }
        out += HexByte(0x100 - (sum & 0xFF)) + "\n";
    };
    for (const auto& [address, data] : segments) {
        record({2, 0, 0, 4, address >> 24, (address >> 16) & 0xFF});
        for (size_t i = 0; i < data.size(); i += 16) {
            const unsigned at = (address + i) & 0xFFFF;
            std::vector<unsigned> bytes{unsigned(std::min<size_t>(16, data.size() - i)), at >> 8, at & 0xFF,
                                        0};
            for (size_t k = i; k < std::min(data.size(), i + 16); ++k) bytes.push_back(data[k]);
            record(bytes);
        }
    }
    record({0, 0, 0, 1});
    return out;
}

// Motorola S-records with 32-bit addresses (S3) and the S7 termination.
std::string SRecord(uint32_t address, const std::vector<uint8_t>& data) {
    std::string out = "S0030000FC\n";
    auto record = [&](char type, uint32_t at, const uint8_t* bytes, size_t n) {
        std::vector<unsigned> all{unsigned(n + 5), at >> 24, (at >> 16) & 0xFF, (at >> 8) & 0xFF, at & 0xFF};
        all.insert(all.end(), bytes, bytes + n);
        unsigned sum = 0;
        out += 'S';
        out += type;
        for (unsigned b : all) {
            out += HexByte(b);
            sum += b;
        }
        out += HexByte(~sum) + "\n";
    };
    for (size_t i = 0; i < data.size(); i += 32)
        record('3', uint32_t(address + i), data.data() + i, std::min<size_t>(32, data.size() - i));
    record('7', 0, nullptr, 0);
    return out;
}

class Download : public AppSession {
  protected:
    void SetUp() override {
        image_ = TempPath("image.bin");
        const std::vector<uint8_t> bytes = RandomBytes(256 * 1024, 4321);
        WriteFile(image_, std::string(bytes.begin(), bytes.end()));
    }
    void TearDown() override {
        for (const std::string& path :
             {image_, TempPath("two.hex"), TempPath("image.s37"), TempPath("key.sh")})
            unlink(path.c_str());
    }
    ProgramOutput Flash(std::vector<std::string> extra) {
        std::vector<std::string> args{"uds", sim_.TcpDataPort(), "--address", "7E0", "download"};
        args.insert(args.end(), extra.begin(), extra.end());
        return Run(args);
    }

    void ExpectVerifiedDownload(const std::vector<std::string>& simArgs) {
        ASSERT_TRUE(sim_.Start(simArgs));
        const ProgramOutput r = Flash({image_, "--load-address", "0x8000", "--key-algorithm", "q4sim"});
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
        EXPECT_TRUE(Printed(r.out, "Segment 1 of 1: 262144 bytes to 0x00008000 in blocks of 4093 bytes\n"));
        // Not a terminal here: progress comes as plain lines, ending at the whole image.
        EXPECT_TRUE(Printed(r.out, "Segment 1 of 1: 262144 of 262144 bytes \\(100%\\)\n"));
        EXPECT_TRUE(Printed(r.out, "Download verified by the ECU's check routine 0x0202\nECU reset\n"));
    }

    std::string image_;
};

TEST_F(Download, EcuCheckRoutineConfirmsTheImage) {
    ExpectVerifiedDownload({"--no-bus-timing"});
}

TEST_F(Download, EcuCheckRoutineConfirmsTheImageDespiteFaults) {
    ExpectVerifiedDownload({"--no-bus-timing", "--seed", "7", "--drop-response", "40", "--corrupt-crc", "40",
                            "--junk", "30", "--split-writes", "20"});
}

TEST_F(Download, IntelHexSegmentsEachGoInTurnAndAreChecked) {
    ASSERT_TRUE(sim_.Start({"--no-bus-timing"}));
    const std::string hex = TempPath("two.hex");
    WriteFile(hex, IntelHex({{0x00010000, RandomBytes(5000, 1)}, {0x00020000, RandomBytes(3000, 2)}}));
    const ProgramOutput r = Flash({hex, "--key-algorithm", "q4sim"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(Printed(r.out, "Segment 1 of 2: 5000 bytes to 0x00010000 in blocks of 4093 bytes\n"));
    EXPECT_TRUE(Printed(r.out, "Segment 2 of 2: 3000 bytes to 0x00020000 in blocks of 4093 bytes\n"));
    EXPECT_TRUE(Printed(r.out, "Download verified by the ECU's check routine 0x0202\n"));
}

TEST_F(Download, SRecordWithAKeyFromAnExternalProgram) {
    ASSERT_TRUE(sim_.Start({"--no-bus-timing"}));
    const std::string srec = TempPath("image.s37");
    WriteFile(srec, SRecord(0x00300000, RandomBytes(10000, 3)));
    // The simulator's algorithm as a user's key program would compute it: LEVEL SEED in, KEY out.
    const std::string key = TempPath("key.sh");
    WriteFile(key,
              "#!/bin/sh\n[ \"$1\" = 01 ] || exit 3\ns=$((0x$2))\n"
              "printf '%08X\\n' $(( (((s << 7) | (s >> 25)) & 0xFFFFFFFF) ^ 0x5A3C9E1F ))\n");
    chmod(key.c_str(), 0700);
    ProgramOutput r = Flash({srec, "--key-program", key});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(Printed(r.out, "Security access level 0x01 granted \\(key program .*key.sh\\)\n"));
    EXPECT_TRUE(Printed(r.out, "Segment 1 of 1: 10000 bytes to 0x00300000"));
    EXPECT_TRUE(Printed(r.out, "Download verified by the ECU's check routine 0x0202\n"));

    // A key program that fails ends the session before anything is erased.
    r = Flash({srec, "--key-program", key, "--level", "03"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(Printed(r.err, "ERROR: (service 0x27 refused.*|key program: .*key.sh exited with status 3)"));
}

TEST_F(Download, KeySourcesThatMisbehaveEndTheSessionBeforeAnyErase) {
    ASSERT_TRUE(sim_.Start({"--no-bus-timing"}));
    const std::string key = TempPath("key.sh");
    const struct {
        const char* script;
        const char* error;
    } cases[] = {
        // Closes its output and runs on: it is killed when its time is up, not waited for.
        {"exec >&-\nsleep 60\n", "key program: .*key.sh did not finish within 10000 ms"},
        {"printf '\\033[2J\\033]0;owned\\007zz'\n",
         "key program .* printed no key in hex: \"\\?\\[2J\\?\\]0;owned\\?zz\"\n"},
        {"yes 0123456789ABCDEF | head -c 200000\n", "key program .* printed more than 4096 bytes"},
        {"printf '%0600d\\n' 0\n", "key program .* printed a key of 300 bytes; a key has 1 to 256\n"},
        {"exit 0\n", "key program .* printed no key in hex: \"\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        WriteFile(key, std::string("#!/bin/sh\n") + c.script);
        chmod(key.c_str(), 0700);
        const ProgramOutput r = Flash({image_, "--load-address", "0", "--key-program", key});
        EXPECT_EQ(r.exitCode, 1) << Describe(r);
        EXPECT_TRUE(Printed(r.err, std::string("ERROR: ") + c.error)) << r.err;
        EXPECT_FALSE(Printed(r.out, "Memory erased|Segment 1")) << "nothing may be erased";
    }
}

TEST_F(Download, InterruptedDownloadSaysTheEcuIsLeftHalfProgrammed) {
    ASSERT_TRUE(sim_.Start({}));  // with bus timing: the transfer takes seconds
    ProgramRun flash;
    ASSERT_TRUE(flash.Start(J2534({"uds", sim_.TcpDataPort(), "--address", "7E0", "download", image_,
                                   "--load-address", "0", "--key-algorithm", "q4sim"})));
    ASSERT_TRUE(flash.WaitForOutput("Segment 1 of 1", std::chrono::seconds(20)));
    flash.Signal(SIGINT);
    const ProgramOutput r = flash.Wait(std::chrono::seconds(20));
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(Printed(r.err,
                        "ERROR: (download interrupted|interrupted while waiting for the ECU's answer to "
                        "service 0x36)\nThe ECU is NOT programmed: segment 1 of 1 \\(262144 bytes at "
                        "0x00000000\\) was erased and only [0-9]+ of its bytes were written\\. Run the "
                        "download again"))
        << r.err;
    // A refusal before anything is erased says that too.
    const ProgramOutput refused =
        Flash({image_, "--load-address", "0", "--key-algorithm", "q4sim", "--erase-routine", "0123"});
    EXPECT_EQ(refused.exitCode, 1) << Describe(refused);
    EXPECT_TRUE(
        Printed(refused.err,
                "requestOutOfRange.*\nThe erase for segment 1 of 1 \\(0x00000000\\) was not confirmed: that "
                "memory may be blank\\."))
        << refused.err;
}

TEST_F(Download, ImageTheEcuRefusesEndsTheSession) {
    // Above the ECU's 1 MiB limit: the erase is refused before any block is sent.
    std::ofstream(image_, std::ios::binary | std::ios::app) << std::string(900 * 1024, '\x5A');
    ASSERT_TRUE(sim_.Start({"--no-bus-timing"}));
    const ProgramOutput r = Flash({image_, "--load-address", "0", "--key-algorithm", "q4sim"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(Printed(r.err, "ERROR: service 0x31 refused by the ECU: requestOutOfRange \\(NRC 0x31\\)"));
    EXPECT_FALSE(Printed(r.out, "Download:")) << "no block may be sent";
}

TEST(App, ReplayRefusesALogThatWouldWaitForMoreThanADay) {
    const std::string log = TempPath("long.log");
    WriteFile(log, "(1.000000) can0 123#00\n(999999999999.000000) can0 123#01\n");
    const ProgramOutput r = RunProgram(J2534({"send", "tcp://127.0.0.1", "--replay", log}));
    unlink(log.c_str());
    EXPECT_EQ(r.exitCode, 2) << Describe(r);
    EXPECT_TRUE(Printed(r.err, "long.log line 2: time stamp more than a day after the first frame's"))
        << r.err;
}

TEST(App, DownloadDryRunPrintsThePlanWithoutADevice) {
    const std::string hex = TempPath("plan.hex");
    WriteFile(hex, IntelHex({{0x00010000, RandomBytes(256, 1)}, {0x00020000, RandomBytes(16, 2)}}));
    const ProgramOutput r =
        RunProgram(J2534({"uds", "tcp://127.0.0.1", "--address", "18DA10F1", "download", hex,
                          "--key-algorithm", "q4sim", "--dry-run", "--check-routine", "none"}));
    unlink(hex.c_str());
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(Printed(r.out, "Plan for 0x18DA10F1 -> 0x18DAF110 \\(dry run: nothing is sent\\)\n"));
    EXPECT_TRUE(Printed(r.out, "erase: 31 01 FF 00 23 01 00 00 01 00\n"));
    EXPECT_TRUE(Printed(r.out, "request download: 34 00 13 02 00 00 10\n"));
    EXPECT_FALSE(Printed(r.out, "check:"));
    EXPECT_TRUE(Printed(r.out, "ECU reset: 11 01\n"));
}

TEST_F(AppSession, CtrlCEndsTheWaitForAnEcuThatIsForEverPending) {
    ASSERT_TRUE(sim_.Start({"--stuck-service", "0x22"}));
    ProgramRun read;
    ASSERT_TRUE(read.Start(J2534({"uds", sim_.TcpDataPort(), "--address", "7E0", "read-did", "F190"})));
    // Past the first pending answer's 5 s of patience, so that only the interrupt ends the wait.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    read.Signal(SIGINT);
    const ProgramOutput r = read.Wait(std::chrono::seconds(5));
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(Printed(r.err, "^ERROR: interrupted while waiting for the ECU's answer to service 0x22\n$"))
        << r.err;
}

TEST_F(AppSession, UdsServicesOnTheEngineAndTheTransmission) {
    ASSERT_TRUE(sim_.Start({"--no-bus-timing"}));
    auto uds = [&](const std::string& address, std::vector<std::string> rest) {
        std::vector<std::string> args{"uds", sim_.TcpDataPort(), "--address", address};
        args.insert(args.end(), rest.begin(), rest.end());
        return Run(args);
    };
    ProgramOutput r = uds("7E0", {"read-dtc"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(Printed(r.out, "^3 DTCs .*\n  P0301-00  status 0x09  testFailed confirmedDTC\n"));
    EXPECT_TRUE(Printed(r.out, "  P0171-00  status 0x05  testFailed pendingDTC\n"));
    r = uds("0x7e0", {"read-dtc", "number", "--status-mask", "08"});
    EXPECT_TRUE(Printed(r.out, "^DTCs matching status mask 0x08: 2\n$")) << Describe(r);
    r = uds("7E0", {"clear-dtc"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(Printed(uds("7E0", {"read-dtc", "supported"}).out, "^0 DTCs"));

    r = uds("7E1:7E9", {"read-did", "F187", "0xF195"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(Printed(r.out, "DID F187: .* \"Q4-TCM-0007\"\nDID F195: .* \"SW 1.3.4\"\n"));
    r = uds("7E1", {"write-did", "F198", "0x41 42", "--session", "extended"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(Printed(uds("7E1", {"read-did", "f198"}).out, "DID F198: 41 42  \"AB\""));
    r = uds("7E0", {"security", "01", "--key-algorithm", "q4sim", "--session", "programming"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(
        Printed(r.out, "Security access level 0x01 granted \\(the q4sim simulator's key algorithm\\)"));
    r = uds("7E0", {"routine", "results", "FF00"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(
        Printed(r.err, "ERROR: service 0x31 refused by the ECU: requestSequenceError \\(NRC 0x24\\)"));
    r = uds("7E0", {"reset", "soft"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(Printed(r.out, "ECU reset \\(type 0x03\\)"));
    // An ECU that is not there.
    r = uds("7E5", {"session", "extended"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(Printed(r.err, "ERROR: no answer from the ECU to service 0x10"));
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

TEST_F(AppSession, CandumpLogIsWrittenAndReplayedFrameByFrame) {
    const std::string written = TempPath("monitor.log"), echoed = TempPath("replay.log");
    ASSERT_TRUE(sim_.Start({"--traffic"}));
    ProgramOutput r = Run({"monitor", sim_.TcpDataPort(), "--protocol", "can", "--filter", "0C9,0x1E5",
                           "--count", "30", "--log", written});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(Printed(r.err, "30 messages received, logged to .*monitor.log\\.\n"));
    const std::vector<std::string> original = LogLines(written);
    ASSERT_EQ(original.size(), 30u);
    for (const std::string& line : original)
        EXPECT_TRUE(Printed(line, "^\\([0-9]+\\.[0-9]{6}\\) can0 (0C9|1E5)#[0-9A-F]{16}$")) << line;

    // Played back on a quiet bus, its echoes logged the same way: the same frames in the same order,
    // spread over about the same time.
    Q4SimProcess quiet;
    ASSERT_TRUE(quiet.Start());
    r = Run({"send", quiet.TcpDataPort(), "--replay", written, "--loopback", "--log", echoed});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(Printed(r.err, "^Replaying 30 frames from .*\n30 frames sent in "));
    const std::vector<std::string> replayed = LogLines(echoed);
    ASSERT_EQ(replayed.size(), original.size());
    for (size_t i = 0; i < original.size(); ++i)
        EXPECT_EQ(LogEntry(replayed[i]).second, LogEntry(original[i]).second) << "frame " << i;
    const long long span = LogEntry(original.back()).first - LogEntry(original.front()).first;
    const long long replaySpan = LogEntry(replayed.back()).first - LogEntry(replayed.front()).first;
    EXPECT_GT(span, 100000) << "30 frames of 10 and 20 ms traffic";
    EXPECT_GT(replaySpan, span * 8 / 10);
    EXPECT_LT(replaySpan, span + 500000);

    // A filter picks the frames played: as many as the log holds of that identifier (how the two
    // periodic identifiers interleave in 30 frames depends on when the monitor started).
    const auto with1E5 = std::count_if(original.begin(), original.end(), [](const std::string& line) {
        return line.find(" can0 1E5#") != std::string::npos;
    });
    ASSERT_GT(with1E5, 0);
    r = Run({"send", quiet.TcpDataPort(), "--replay", written, "--filter", "1E5"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(Printed(r.err, "^Replaying " + std::to_string(with1E5) + " frames "));
    unlink(written.c_str());
    unlink(echoed.c_str());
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
    EXPECT_TRUE(Printed(r.out, "Sent 7 bytes on can: 00 00 07 DF 02 01 0D\n"));
    EXPECT_TRUE(Printed(r.out, " TX 000007DF 02 01 0D\n"));
    // A short identifier is padded to its four bytes; a 29-bit one goes out as such.
    r = Run({"send", sim_.TcpDataPort(), "--protocol", "can", "--loopback", "0x18DB33F1", "0x0201", "00"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(Printed(r.out, " TX 18DB33F1 02 01 00 \\[29BIT\\]\n"));

    // A multi-frame ISO 15765 message comes back whole.
    r = Run({"send", sim_.TcpDataPort(), "--protocol", "iso15765", "--loopback", "000007E0",
             "2E F1 90 31 32 33 34 35 36 37 38 39 30"});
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
