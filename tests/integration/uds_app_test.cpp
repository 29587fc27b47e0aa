// j2534 uds on what technicians bring from elsewhere: flash files written by Debian's srec_cat, key
// programs and key libraries of their own; and the everyday request and read-back actions. The
// built program runs against q4sim processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "j2534_app.h"
#include "support/q4sim_process.h"

namespace qlq {
namespace {

constexpr char kSrecCat[] = "/usr/bin/srec_cat";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Bytes(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

void WriteScript(const std::string& path, const std::string& text, mode_t mode = 0700) {
    WriteFile(path, text);
    chmod(path.c_str(), mode);
}

// The process IDs a key program wrote, one a line.
std::vector<pid_t> PidsIn(const std::string& path) {
    std::vector<pid_t> pids;
    std::ifstream in(path);
    for (long pid = 0; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
    return pids;
}

// True once none of `pids` runs any more (killed processes are reaped by init shortly after).
bool AllGone(const std::vector<pid_t>& pids) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        bool running = false;
        for (pid_t pid : pids) running = running || kill(pid, 0) == 0;
        if (!running)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The q4sim key algorithm as a user's key program computes it: LEVEL SEED in, KEY out. `before`
// runs first.
std::string KeyScript(const std::string& before) {
    return "#!/bin/sh\n" + before +
           "s=$((0x$2))\n"
           "printf '%08X\\n' $(( (((s << 7) | (s >> 25)) & 0xFFFFFFFF) ^ 0x5A3C9E1F ))\n";
}

class UdsSession : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(sim_.Start({"--no-bus-timing"})); }
    void TearDown() override {
        for (const std::string& path : scratch_) unlink(path.c_str());
    }
    ProgramOutput Uds(std::vector<std::string> rest) { return UdsOn(sim_.TcpDataPort(), std::move(rest)); }
    ProgramOutput UdsOn(const std::string& port, std::vector<std::string> rest) {
        std::vector<std::string> args{"uds", port, "--address", "7E0"};
        args.insert(args.end(), rest.begin(), rest.end());
        return RunProgram(J2534(args));
    }
    std::string Scratch(const std::string& name) {
        scratch_.push_back(TempPath(name));
        return scratch_.back();
    }
    Q4SimProcess sim_;
    std::vector<std::string> scratch_;
};

// Three segments, one across a 64 KiB boundary, written by srec_cat as S-records (a record count
// and no termination record, as it writes them by default) and as Intel HEX (extended linear
// address records): each download is read back and compared, then uploaded and read by address.
// The Intel HEX file goes over UDP (a device of its own in q4sim), where answers of 4 KiB come in
// several datagrams.
TEST_F(UdsSession, SrecCatFilesDownloadAndReadBackSegmentBySegment) {
    const struct {
        uint32_t address;
        std::vector<uint8_t> bytes;
    } pieces[] = {{0x00010000, RandomBytes(5000, 1)},
                  {0x00030000, RandomBytes(3000, 2)},
                  {0x0004C000, RandomBytes(70000, 3)}};
    std::vector<std::string> srecCat{kSrecCat};
    for (size_t i = 0; i < 3; ++i) {
        const std::string bin = Scratch("piece" + std::to_string(i) + ".bin");
        WriteFile(bin, Bytes(pieces[i].bytes));
        char offset[16];
        std::snprintf(offset, sizeof offset, "0x%X", pieces[i].address);
        srecCat.insert(srecCat.end(), {bin, "-binary", "-offset", offset});
    }
    const std::string tcp = sim_.TcpDataPort(), udp = sim_.UdpDataPort();
    for (const auto& [port, output] :
         {std::pair{tcp, std::vector<std::string>{"-o", Scratch("image.s19")}},
          std::pair{udp, std::vector<std::string>{"-o", Scratch("image.hex"), "-intel"}}}) {
        SCOPED_TRACE(output[1]);
        std::vector<std::string> command = srecCat;
        command.insert(command.end(), output.begin(), output.end());
        const ProgramOutput made = RunProgram(command);
        ASSERT_EQ(made.exitCode, 0) << Describe(made);
        const ProgramOutput r = UdsOn(port, {"download", output[1], "--key-algorithm", "q4sim", "--verify"});
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
        EXPECT_EQ(r.err, "") << "nothing to note on a file with a record count";
        EXPECT_TRUE(Printed(r.out, "Segment 1 of 3: 5000 bytes to 0x00010000"));
        EXPECT_TRUE(Printed(r.out, "Segment 2 of 3: 3000 bytes to 0x00030000"));
        EXPECT_TRUE(Printed(r.out, "Segment 3 of 3: 70000 bytes to 0x0004C000"));
        EXPECT_TRUE(Printed(r.out, "Segment 3 of 3 read-back: 70000 of 70000 bytes \\(100%\\)\n"));
        EXPECT_TRUE(Printed(r.out,
                            "Download verified by reading every segment back\n"
                            "Download verified by the ECU's check routine 0x0202\nECU reset\n"));
    }

    const std::string uploaded = Scratch("uploaded.bin");
    ProgramOutput r =
        UdsOn(udp, {"upload", "4C000", "11170", "--key-algorithm", "q4sim", "--output", uploaded});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(Printed(r.out, "70000 bytes from 0x0004C000 written to .*uploaded.bin\n"));
    EXPECT_EQ(ReadFile(uploaded), Bytes(pieces[2].bytes));

    // By address, in the default session, as a hex dump: the last 20 bytes of the second piece.
    r = Uds({"read-memory", "0x30BA4", "0x14"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    char first[8];
    std::snprintf(first, sizeof first, "%02X %02X", pieces[1].bytes[2980], pieces[1].bytes[2981]);
    EXPECT_TRUE(Printed(r.out, std::string("^00030BA4  ") + first + " .*\n00030BB4  [0-9A-F ]{11} {38}\\|"))
        << r.out;
    r = Uds({"read-memory", "0x30BA4", "0x15"});  // one byte past what was written
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(Printed(r.err, "service 0x23 refused by the ECU: requestOutOfRange"));
}

// On a terminal (util-linux's script gives the program one) each segment's bar is redrawn in place
// with the rate and the time left, and ends its own line before the next segment starts (the
// terminal turns each line end into \r\n).
TEST_F(UdsSession, ProgressOnATerminalHasALinePerSegmentWithRateAndTimeLeft) {
    const std::string image = Scratch("terminal.hex");
    std::vector<std::string> made{kSrecCat};
    for (const auto& [name, offset] : {std::pair{"a", "0x10000"}, std::pair{"b", "0x40000"}}) {
        const std::string bin = Scratch(std::string("terminal-") + name + ".bin");
        WriteFile(bin, Bytes(RandomBytes(40000, 7)));
        made.insert(made.end(), {bin, "-binary", "-offset", offset});
    }
    made.insert(made.end(), {"-o", image, "-intel"});
    ASSERT_EQ(RunProgram(made).exitCode, 0);
    std::string command;
    for (const std::string& word : J2534(
             {"uds", sim_.TcpDataPort(), "--address", "7E0", "download", image, "--key-algorithm", "q4sim"}))
        command += "'" + word + "' ";
    const ProgramOutput r = RunProgram({"/usr/bin/script", "-qec", command, "/dev/null"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    for (const char* segment : {"Segment 1 of 2", "Segment 2 of 2"})
        EXPECT_TRUE(
            Printed(r.out, std::string("\r\n\r") + segment + " \\[\\.+\\]   0% 0/40000 bytes +\r" + segment +
                               " \\[#[^\n]*\r" + segment +
                               " \\[#+\\] 100% 40000/40000 bytes, [0-9.]+ (B|KiB|MiB)/s, 0:00 left +\r\n"))
            << segment;
}

// A flash cell that takes the write but keeps a bit: every transfer is confirmed, only reading the
// memory back shows where it differs (and the ECU's check, without the read-back, that it does).
TEST(UdsReadBack, FindsTheByteThatFlashDidNotKeep) {
    Q4SimProcess sim;
    ASSERT_TRUE(sim.Start({"--no-bus-timing", "--flash-stuck-bit", "0x8123"}));
    const std::string image = TempPath("weak-cell.bin");
    WriteFile(image, std::string(1024, '\x5B'));
    const std::vector<std::string> download{
        "uds",    sim.TcpDataPort(), "--address", "7E0", "download", image, "--load-address",
        "0x8000", "--key-algorithm", "q4sim"};
    std::vector<std::string> verify = download;
    verify.push_back("--verify");
    ProgramOutput r = RunProgram(J2534(verify));
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(Printed(r.err,
                        "^ERROR: read-back of segment 1 differs at 0x00008123: written 0x5B, read 0x5A\n"
                        "Every segment was written, but the image was not confirmed"))
        << r.err;
    r = RunProgram(J2534(download));
    unlink(image.c_str());
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(Printed(r.err, "^ERROR: check of segment 1 failed: routine 0x0202 reports status 01\n"))
        << r.err;
}

TEST_F(UdsSession, PreProgrammingRequestsGoFirstPhysicallyOrFunctionally) {
    const std::string image = Scratch("pre.bin");
    WriteFile(image, Bytes(RandomBytes(1000, 5)));
    ProgramOutput r = Uds({"download", image, "--load-address", "0x2000", "--key-algorithm", "q4sim", "--pre",
                           "10 03,85 02,28 03 01", "--functional"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(Printed(r.out,
                        "^Pre-programming \\(functional\\) 10 03: 50 03 00 32 01 F4\n"
                        "Pre-programming \\(functional\\) 85 02: C5 02\n"
                        "Pre-programming \\(functional\\) 28 03 01: 68 03\n"
                        "Session 0x02 open\n"));
    // Refused (the ECU takes 85 only outside the default session): nothing is erased.
    r = Uds({"download", image, "--load-address", "0x2000", "--key-algorithm", "q4sim", "--pre", "8502"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(Printed(r.err,
                        "^ERROR: pre-programming request 85 02: service 0x85 refused by the ECU: "
                        "serviceNotSupportedInActiveSession \\(NRC 0x7F\\)\n$"))
        << r.err;
    EXPECT_FALSE(Printed(r.out, "Session 0x02|Segment")) << r.out;
}

TEST_F(UdsSession, AnyRequestPrintsItsAnswer) {
    ProgramOutput r = Uds({"request", "22", "F190"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(r.out,
              "-> 22 F1 90\n"
              "<- 62 F1 90 31 4C 34 53 4D 34 45 32 38 54 41 30 31 32 33 34 35\n");
    r = Uds({"request", "0x22 0x12 0x34"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(Printed(r.out, "<- 7F 22 31  requestOutOfRange\n$"));
    EXPECT_TRUE(
        Printed(r.err, "^ERROR: service 0x22 refused by the ECU: requestOutOfRange \\(NRC 0x31\\)\n$"));
    r = Uds({"request", "3E80"});
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(Printed(r.out, "<- no answer \\(the request suppresses the positive response\\)\n$"));
    r = Uds({"request", "10 03", "--functional"});
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(Printed(r.out, "^-> 10 03 \\(functional\\)\n<- 50 03 00 32 01 F4\n$"));
    r = Uds({"request", "2E F198 41 42 43 44 45", "--functional"});
    EXPECT_EQ(r.exitCode, 2) << Describe(r);
    EXPECT_TRUE(Printed(r.err, "a functional request is one CAN frame of at most 7 bytes"));
}

TEST(UdsRequest, ResponsePendingAnswersAreShownAsTheyCome) {
    Q4SimProcess sim;
    ASSERT_TRUE(sim.Start({"--stuck-service", "0x22"}));
    ProgramRun request;
    ASSERT_TRUE(request.Start(J2534({"uds", sim.TcpDataPort(), "--address", "7E0", "request", "22F190"})));
    EXPECT_TRUE(request.WaitForOutput("<- 7F 22 78  response pending, waiting\n", std::chrono::seconds(20)));
    request.Signal(SIGINT);
    const ProgramOutput r = request.Wait(std::chrono::seconds(10));
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(Printed(r.err, "interrupted while waiting for the ECU's answer to service 0x22"));
}

TEST(UdsPlan, DryRunListsThePreRequestsAndTheReadBack) {
    const std::string image = TempPath("plan-pre.bin");
    WriteFile(image, std::string(100, '\x5A'));
    const ProgramOutput r = RunProgram(
        J2534({"uds", "tcp://127.0.0.1", "--address", "7E0", "download", image, "--load-address", "0x4000",
               "--key-algorithm", "q4sim", "--pre", "1003,8502", "--functional", "--verify", "--dry-run"}));
    unlink(image.c_str());
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(Printed(r.out,
                        "\n  1\\. pre-programming request \\(functional\\): 10 03\n"
                        "  2\\. pre-programming request \\(functional\\): 85 02\n"
                        "  3\\. programming session: 10 02"));
    EXPECT_TRUE(Printed(r.out, "\n  6\\. read every segment back .* and compare\n  7\\. ECU reset: 11 01\n$"))
        << r.out;
}

struct BrokenFile {
    const char* name;     // in the temporary folder; "" for the folder itself
    const char* content;  // null: the file is not written
    const char* message;  // a regular expression on the whole of stderr after "j2534: "
};

class BrokenFlashFiles : public ::testing::TestWithParam<BrokenFile> {};

// A file the download cannot use says so in one line and exits 2 before any device is opened;
// the command line was right, so no usage block follows.
TEST_P(BrokenFlashFiles, SayWhatIsWrongInOneLineAndExitTwo) {
    const BrokenFile& c = GetParam();
    const std::string path = std::string(c.name).empty() ? ::testing::TempDir() : TempPath(c.name);
    if (c.content)
        WriteFile(path, c.content);
    const ProgramOutput r = RunProgram(J2534({"uds", "tcp://127.0.0.1", "--address", "7E0", "download", path,
                                              "--format", "hex", "--key-algorithm", "q4sim"}));
    if (c.content)
        unlink(path.c_str());
    EXPECT_EQ(r.exitCode, 2) << Describe(r);
    EXPECT_TRUE(Printed(r.err, std::string("^j2534: ") + c.message + "\n$")) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    UdsFiles, BrokenFlashFiles,
    ::testing::Values(BrokenFile{"", nullptr, ".* is a directory, not a file"},
                      BrokenFile{"missing.hex", nullptr,
                                 "cannot open .*missing.hex: No such file or directory"},
                      BrokenFile{"sum.hex", ":0100000055AA\n:0100010055AB\n:00000001FF\n",
                                 ".*sum.hex: line 2: checksum mismatch"},
                      BrokenFile{"overlap.hex", ":0400000001020304F2\n:0200020055AAFD\n:00000001FF\n",
                                 ".*overlap.hex: line 2: data at 0x00000002-0x00000003 overlaps "
                                 "0x00000000-0x00000003 \\(line 1\\)"},
                      BrokenFile{"empty.hex", "", ".*empty.hex is empty; there is nothing to download"}));

TEST(UdsFiles, DevicesAreNoFlashFiles) {
    const ProgramOutput r = RunProgram(J2534({"uds", "tcp://127.0.0.1", "--address", "7E0", "download",
                                              "/dev/null", "--format", "hex", "--key-algorithm", "q4sim"}));
    EXPECT_EQ(r.exitCode, 2) << Describe(r);
    EXPECT_EQ(r.err, "j2534: /dev/null is not a regular file\n");
}

// Each key source that cannot work is refused with its reason and exit 2 before any session: the
// port has no device behind it, so an attempt to open one would end with exit 1 instead.
TEST(KeySources, UnusableOnesAreRefusedBeforeAnySessionAlsoOnADryRun) {
    LoopbackAddress nobody;
    ASSERT_TRUE(nobody.Acquire());
    const std::string image = TempPath("key-check.bin");
    WriteFile(image, "\x01\x02\x03\x04");
    const std::string notExecutable = TempPath("key-not-executable.sh");
    WriteScript(notExecutable, KeyScript(""), 0600);
    const struct {
        std::vector<std::string> option;
        std::string message;
    } cases[] = {
        {{"--key-program", "/nonexistent/key"}, "key program: /nonexistent/key: no such file"},
        {{"--key-program", ::testing::TempDir()}, "key program: .* is a directory"},
        {{"--key-program", notExecutable}, "key program: .*key-not-executable.sh is not executable"},
        {{"--key-program", "qlq432-no-such-key-program"},
         "key program: qlq432-no-such-key-program: no such file in PATH"},
        {{"--key-library", "/nonexistent/libkey.so"}, "cannot load key library /nonexistent/libkey.so: .*"},
        {{"--key-library", ::testing::TempDir()}, "key library: .* is a directory, not a file"},
        {{"--key-library", QLQ432_LIBRARY_PATH}, "key library .* exports no qlq_compute_key"},
    };
    for (const auto& c : cases) {
        for (bool dryRun : {false, true}) {
            SCOPED_TRACE(c.option[1] + (dryRun ? " --dry-run" : ""));
            std::vector<std::string> args{"uds", "tcp://" + nobody.text(), "--address", "7E0", "download",
                                          image, "--load-address",         "0"};
            args.insert(args.end(), c.option.begin(), c.option.end());
            if (dryRun)
                args.push_back("--dry-run");
            const ProgramOutput r = RunProgram(J2534(args));
            EXPECT_EQ(r.exitCode, 2) << Describe(r);
            EXPECT_TRUE(Printed(r.err, "^j2534: " + c.message + "\n$")) << r.err;
        }
    }
    unlink(image.c_str());
    unlink(notExecutable.c_str());
}

TEST_F(UdsSession, KeyLibraryNamedWithoutAFolderIsTheOneInTheCurrentFolder) {
    const std::string folder = Scratch("key-folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string library = folder + "/libq4key.so";
    WriteFile(library, ReadFile(KEY_LIBRARY_PATH));
    scratch_.insert(scratch_.begin(), library);  // removed before its folder
    std::vector<std::string> command{"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", folder};
    const std::vector<std::string> j2534 =
        J2534({"uds", sim_.TcpDataPort(), "--address", "7E0", "security", "01", "--session", "programming",
               "--key-library", "libq4key.so"});
    command.insert(command.end(), j2534.begin(), j2534.end());
    const ProgramOutput r = RunProgram(command);
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(Printed(r.out, "Security access level 0x01 granted \\(key library \\./libq4key\\.so\\)\n"));
    rmdir(folder.c_str());
}

// A key program that printed its key and ended is done, whatever it left running: the key is used
// at once (long before the time-out) and what it left is killed with its process group.
TEST_F(UdsSession, KeyProgramThatLeavesAChildHoldingItsOutputIsNotWaitedFor) {
    const std::string pids = Scratch("left-pids");
    const std::string key = Scratch("key-leaves-child.sh");
    WriteScript(key, KeyScript("sleep 120 &\necho $! > '" + pids + "'\n"));
    const ProgramOutput r =
        Uds({"security", "01", "--session", "programming", "--key-program", key, "--key-timeout", "100"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(
        Printed(r.out, "Security access level 0x01 granted \\(key program .*key-leaves-child.sh\\)\n"));
    const std::vector<pid_t> left = PidsIn(pids);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(AllGone(left)) << "the child it left runs on";
}

TEST_F(UdsSession, KeyProgramThatHangsIsKilledWithEverythingItStarted) {
    const std::string pids = Scratch("hang-pids");
    const std::string key = Scratch("key-hangs.sh");
    WriteScript(key,
                "#!/bin/sh\nsleep 120 &\necho $! > '" + pids + "'\necho $$ >> '" + pids + "'\nsleep 120\n");
    const ProgramOutput r =
        Uds({"security", "01", "--session", "programming", "--key-program", key, "--key-timeout", "1"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(Printed(r.err, "^ERROR: key program: .*key-hangs.sh did not finish within 1000 ms\n$"))
        << r.err;
    const std::vector<pid_t> started = PidsIn(pids);
    ASSERT_EQ(started.size(), 2u);
    EXPECT_TRUE(AllGone(started)) << "a process of the key program runs on";
}

// Ctrl+C while a key program runs ends the session at once, however long --key-timeout allows; the
// program (in a group of its own, which the terminal's signal does not reach) is killed with it.
TEST_F(UdsSession, CtrlCWhileAKeyProgramRunsStopsItAndTheSession) {
    const std::string pids = Scratch("interrupted-pids");
    const std::string key = Scratch("key-ignores-signals.sh");
    WriteScript(key,
                "#!/bin/sh\ntrap '' INT TERM\necho $$ > '" + pids + "'\necho computing >&2\nsleep 120\n");
    ProgramRun run;
    ASSERT_TRUE(run.Start(J2534({"uds", sim_.TcpDataPort(), "--address", "7E0", "security", "01", "--session",
                                 "programming", "--key-program", key, "--key-timeout", "300"})));
    ASSERT_TRUE(run.WaitForOutput("computing", std::chrono::seconds(20)));
    run.Signal(SIGINT);
    const ProgramOutput r = run.Wait(std::chrono::seconds(60));
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(Printed(r.err, "ERROR: key program: .*key-ignores-signals.sh was stopped: interrupted\n"))
        << r.err;
    EXPECT_TRUE(AllGone(PidsIn(pids))) << "the key program runs on";
}

// Without a #! line the kernel cannot execute a script; no shell is asked to run it instead.
TEST_F(UdsSession, KeyProgramTheSystemCannotExecuteIsRefusedNotHandedToAShell) {
    const std::string marker = Scratch("shell-ran");
    const std::string key = Scratch("key-no-interpreter");
    WriteScript(key, "touch '" + marker + "'\necho 01020304\n");
    const ProgramOutput r = Uds({"security", "01", "--session", "programming", "--key-program", key});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(Printed(r.err, "^ERROR: key program: cannot run .*key-no-interpreter: Exec format error"))
        << r.err;
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "a shell ran the file";
}

}  // namespace
}  // namespace qlq
