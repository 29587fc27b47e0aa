// The diagnostic trace of real sessions: the built library against q4sim processes with the trace
// switched on by the environment or the ini file, read back with the qlqtrace program the way
// support reads a technician's file.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/passthru_library.h"
#include "support/q4sim_process.h"

namespace qlq {
namespace {

// Runs PassThru sessions through the built library against a simulator and checks the trace files
// they leave. The fixture starts a simulator, points TMPDIR at a scratch directory and clears the
// trace variables before it loads the library. A test then sets its switch in the environment or
// in an ini in that directory, makes its calls, lists the .tr files and matches the text that
// qlqtrace prints for them. The environment belongs to the whole process, so the variables listed
// here are cleared again after the test and cannot switch on tracing in the next one.
const char* const kTraceVariables[] = {"OVJ2534_DEBUG",    "OVJ2534_DEBUGFILE", "OVJ2534_DEBUGFLAGS",
                                       "OVJ2534_DEBUGKEY", "OVJ2534_DEBUGXOR",  "XDG_RUNTIME_DIR"};

// The reader has to sit in the library's own directory: a library at /build/x.so gives
// /build/qlqtrace.
std::string QlqTracePath() {
    return std::filesystem::path(QLQ432_LIBRARY_PATH).parent_path().append("qlqtrace").string();
}

// exitCode stays -1 when the program could not be started or was ended by a signal, so a check for
// 0 fails in both cases.
struct Shown {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Counts matches that do not overlap, anywhere in the text. The pattern is a regular expression,
// so literal brackets, dots and asterisks must be escaped by the caller.
size_t Count(const std::string& text, const std::string& pattern) {
    const std::regex re(pattern);
    return static_cast<size_t>(
        std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

class TraceSession : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.Start());
        char dir[] = "/tmp/qlq_trace_session_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = std::string(dir) + "/";
        if (const char* old = std::getenv("TMPDIR"))
            oldTmpdir_ = old;
        setenv("TMPDIR", dir_.c_str(), 1);
        for (const char* name : kTraceVariables) unsetenv(name);
        std::string error;
        lib_ = PassThruLibrary::Load(QLQ432_LIBRARY_PATH, &error);
        ASSERT_NE(lib_, nullptr) << error;
    }
    void TearDown() override {
        for (const char* name : kTraceVariables) unsetenv(name);
        if (oldTmpdir_.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", oldTmpdir_.c_str(), 1);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    const PassThruFunctions& api() const { return lib_->api(); }

    unsigned long Open(const Q4SimProcess& sim) {
        unsigned long device = 0;
        std::string port = sim.TcpDataPort();
        EXPECT_EQ(api().PassThruOpen(port.data(), &device), STATUS_NOERROR);
        return device;
    }
    void ReadVersion(unsigned long device) {
        char firmware[80] = {}, dll[80] = {}, apiVersion[80] = {};
        EXPECT_EQ(api().PassThruReadVersion(device, firmware, dll, apiVersion), STATUS_NOERROR);
    }
    // Open, version, a CAN channel with a message written and a read, the battery voltage, close.
    void RunSession() {
        const unsigned long device = Open(sim_);
        ReadVersion(device);
        unsigned long channel = 0;
        ASSERT_EQ(api().PassThruConnect(device, CAN, 0, 500000, &channel), STATUS_NOERROR);
        PASSTHRU_MSG message{};
        message.ProtocolID = CAN;
        message.DataSize = 12;
        const unsigned char bytes[] = {0x00, 0x00, 0x07, 0xDF, 0x02, 0x01, 0x00, 0, 0, 0, 0, 0};
        std::memcpy(message.Data, bytes, sizeof bytes);
        unsigned long count = 1;
        EXPECT_EQ(api().PassThruWriteMsgs(channel, &message, &count, 100), STATUS_NOERROR);
        PASSTHRU_MSG received[4]{};
        count = 4;
        api().PassThruReadMsgs(channel, received, &count, 50);
        unsigned long millivolts = 0;
        EXPECT_EQ(api().PassThruIoctl(device, READ_VBATT, nullptr, &millivolts), STATUS_NOERROR);
        EXPECT_EQ(api().PassThruDisconnect(channel), STATUS_NOERROR);
        EXPECT_EQ(api().PassThruClose(device), STATUS_NOERROR);
    }

    std::vector<std::string> TraceFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            if (entry.path().extension() == ".tr")
                names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    Shown Show(const std::string& name) const {
        const std::string errPath = dir_ + "show.err";
        // Bounded, so that a reader that hangs fails the test (exit status 124) instead of blocking it.
        const std::string command =
            "timeout 60 " + QlqTracePath() + " show '" + dir_ + name + "' 2>'" + errPath + "'";
        Shown shown;
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe)
            return shown;
        char buffer[4096];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) shown.out.append(buffer, got);
        const int status = pclose(pipe);
        shown.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream err(errPath);
        shown.err.assign(std::istreambuf_iterator<char>(err), {});
        return shown;
    }
    void WriteIni(const std::string& content, mode_t mode) const {
        const std::string path = dir_ + "OVJ2534DLL_DEBUG.ini";
        std::ofstream(path, std::ios::binary) << content;
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }

    Q4SimProcess sim_;
    std::string dir_;
    std::string oldTmpdir_;
    std::unique_ptr<PassThruLibrary> lib_;
};

// Matches a time such as "[09:15:02.123] " with its closing space.
const char kStamp[] = R"(\[\d\d:\d\d:\d\d\.\d\d\d\] )";

// Expects the trace of exactly one RunSession: three heading lines at the very start, then the
// calls, packets and port traffic.
void ExpectFullTrace(const Shown& shown) {
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    const std::string& t = shown.out;
    const std::string stamp = kStamp;
    EXPECT_TRUE(std::regex_search(
        t, std::regex("^" + stamp + R"(\w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d [+-]\d{4}\n)" + stamp +
                      R"(J2534 PassThru Library Build 6594 \(Quillon Q4\)\n)" + stamp + "Linux ")))
        << t.substr(0, 400);
    for (const char* call : {"PassThruOpen", "PassThruReadVersion", "PassThruConnect", "PassThruWriteMsgs",
                             "PassThruReadMsgs", "PassThruIoctl", "PassThruDisconnect", "PassThruClose"}) {
        const std::string name = std::string("HBXJ2534_") + call;
        EXPECT_EQ(Count(t, R"(\*\*\*\*\*\*\*\*\*\* ENTER HBXJ2534LIB - )" + name + R"(\(\)\n)"), 1u) << name;
        // Only these two status names are accepted; with any other result the count is 0 and the
        // check fails.
        EXPECT_EQ(Count(t, R"(\*\*\*\*\*\*\*\*\*\* EXIT HBXJ2534LIB - )" + name +
                               R"(\(\) ReturnStatus = \d+ \[(STATUS_NOERROR|ERR_BUFFER_EMPTY)\]\n)"),
                  1u)
            << name;
    }
    // Packets and port lines are only required to occur, as their number depends on the traffic.
    EXPECT_GT(Count(t, R"(ExtractCommandPacketFromReceiveQueue\(\) Extracted command packet:\n)"), 0u);
    EXPECT_GT(Count(t, R"( +SequenceNumber: 0x[0-9A-F]{4}\n)"), 0u);
    EXPECT_GT(Count(t, R"( +Command: 0x[0-9A-F]{4} \[\w+\]\n)"), 0u);
    EXPECT_GT(Count(t, R"(: SENT: BUF:( 0x[0-9A-F]{2})+ \[.*\] \d+ bytes total\n)"), 0u);
    EXPECT_GT(Count(t, R"(: RECV: BUF:)"), 0u);
    EXPECT_EQ(Count(t, "\r"), 0u) << "line ends are trimmed to one line feed";
    EXPECT_EQ(Count(t, "\n\n"), 0u) << "line ends are trimmed to one line feed";
}

TEST_F(TraceSession, EnvironmentSwitchWritesTheWholeSession) {
    // SetUp has already loaded the library, so the test also needs the switch to take effect after
    // loading.
    setenv("OVJ2534_DEBUG", "1", 1);
    RunSession();
    ASSERT_EQ(TraceFiles(), std::vector<std::string>{"OVJ2534DLL_000.tr"});
    ExpectFullTrace(Show("OVJ2534DLL_000.tr"));
}

TEST_F(TraceSession, IniFileSwitchWritesTheWholeSession) {
    // The 0 under [other] must not override the YES above it, or no trace would be written. The
    // comment line and the CRLF line ends must be tolerated too.
    WriteIni("; trace for support\r\nOVJ2534_DEBUG=YES\r\n[other]\r\nOVJ2534_DEBUG=0\r\n", 0600);
    RunSession();
    ASSERT_EQ(TraceFiles(), std::vector<std::string>{"OVJ2534DLL_000.tr"});
    ExpectFullTrace(Show("OVJ2534DLL_000.tr"));
}

// The "Unicode" of Notepad: UTF-16 behind its mark. An ini that cannot be read as text is no
// silent "off": the open that read it leaves a last error naming the file and the reason.
TEST_F(TraceSession, IniFileInUtf16SwitchesOnAndAnUndecodableOneIsNamed) {
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("OVJ2534_DEBUG=YES\r\n")) utf16 += std::string{c, '\0'};
    WriteIni(utf16, 0600);
    RunSession();
    ASSERT_EQ(TraceFiles(), std::vector<std::string>{"OVJ2534DLL_000.tr"});
    ExpectFullTrace(Show("OVJ2534DLL_000.tr"));

    WriteIni("OVJ2534_DEBUG=YES ; pr\xEAt\n", 0600);
    const unsigned long device = Open(sim_);
    char text[80] = {};
    EXPECT_EQ(api().PassThruGetLastError(text), STATUS_NOERROR);
    const std::string lastError = text;
    EXPECT_EQ(lastError.rfind("Settings file refused (not valid UTF-8): ", 0), 0u) << lastError;
    EXPECT_EQ(lastError.substr(lastError.size() - 21), "/OVJ2534DLL_DEBUG.ini") << lastError;
    EXPECT_EQ(api().PassThruClose(device), STATUS_NOERROR);
    EXPECT_EQ(TraceFiles(), std::vector<std::string>{"OVJ2534DLL_000.tr"});
}

TEST_F(TraceSession, IniFileOthersCouldChangeIsIgnored) {
    // 0620 differs from the accepted 0600 only by the group's write bit.
    WriteIni("OVJ2534_DEBUG=1\n", 0620);
    RunSession();
    EXPECT_TRUE(TraceFiles().empty());
    // Giving a file away takes root's rights, so other users skip this half. The mode goes back to
    // 0600 first, which leaves the owner as the only reason to refuse the ini.
    if (geteuid() == 0) {
        WriteIni("OVJ2534_DEBUG=1\n", 0600);
        ASSERT_EQ(chown((dir_ + "OVJ2534DLL_DEBUG.ini").c_str(), 65534, 65534), 0);
        RunSession();
        EXPECT_TRUE(TraceFiles().empty()) << "an ini owned by another user";
    }
}

TEST_F(TraceSession, TracingOffCreatesNoFile) {
    RunSession();
    setenv("OVJ2534_DEBUG", "0", 1);
    // The mode has to be an accepted one; an ini refused for its mode would let the test pass
    // without showing which switch wins.
    WriteIni("OVJ2534_DEBUG=1\n", 0600);  // the environment's switch wins, even when off
    RunSession();
    EXPECT_TRUE(TraceFiles().empty());
}

TEST_F(TraceSession, NextFreeNumberAndTheFlagsInEffect) {
    std::ofstream(dir_ + "OVJ2534DLL_000.tr") << "taken";
    std::ofstream(dir_ + "OVJ2534DLL_001.tr") << "taken";
    setenv("OVJ2534_DEBUG", "on", 1);
    setenv("OVJ2534_DEBUGFLAGS", "0x20", 1);
    RunSession();
    setenv("OVJ2534_DEBUGFLAGS", "20", 1);
    RunSession();
    ASSERT_EQ(TraceFiles(), (std::vector<std::string>{"OVJ2534DLL_000.tr", "OVJ2534DLL_001.tr",
                                                      "OVJ2534DLL_002.tr", "OVJ2534DLL_003.tr"}));

    const Shown packetsOnly = Show("OVJ2534DLL_002.tr");
    EXPECT_GT(Count(packetsOnly.out, "Extracted command packet:"), 0u);
    EXPECT_EQ(Count(packetsOnly.out, ": (SENT|RECV): "), 0u) << "0x20 leaves the data ports untraced";
    EXPECT_EQ(Count(packetsOnly.out, "@@@@ ERROR"), 0u);

    const Shown invalid = Show("OVJ2534DLL_003.tr");
    EXPECT_EQ(
        Count(invalid.out, "^" + std::string(kStamp) + R"(@@@@ ERROR: OVJ2534_DEBUGFLAGS is invalid: 20\n)"),
        1u)
        << invalid.out.substr(0, 300);
    EXPECT_GT(Count(invalid.out, ": SENT: "), 0u) << "an invalid value gives flags 1";
}

// Device text reaches the reader's terminal with its control characters escaped, and the reader
// believes the ini file only as the library does: a FIFO planted in its place is not opened.
TEST_F(TraceSession, TheReaderEscapesDeviceTextAndIgnoresAPlantedIni) {
    Q4SimProcess talking;
    ASSERT_TRUE(talking.Start({"--host-message", "\x1b]0;owned\x07 hi", "--host-message-interval", "20"}));
    setenv("OVJ2534_DEBUG", "1", 1);
    const unsigned long device = Open(talking);
    for (int i = 0; i < 10; ++i) ReadVersion(device);
    usleep(100 * 1000);
    ReadVersion(device);
    EXPECT_EQ(api().PassThruClose(device), STATUS_NOERROR);
    unsetenv("OVJ2534_DEBUG");
    ASSERT_EQ(mkfifo((dir_ + "OVJ2534DLL_DEBUG.ini").c_str(), 0600), 0);

    const Shown shown = Show("OVJ2534DLL_000.tr");
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_GT(Count(shown.out, R"(Received HOST_MESSAGE: \\x1B\]0;owned\\x07 hi\n)"), 0u);
    EXPECT_EQ(shown.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(shown.out.find('\x07'), std::string::npos);
}

// The trace runs as long as any device is open: closing one of two leaves the other's lines in.
TEST_F(TraceSession, ClosingOneOfTwoDevicesKeepsTheOthersTrace) {
    Q4SimProcess secondSim;
    ASSERT_TRUE(secondSim.Start());
    setenv("OVJ2534_DEBUG", "1", 1);
    const unsigned long first = Open(sim_);
    const unsigned long second = Open(secondSim);
    ReadVersion(first);
    EXPECT_EQ(api().PassThruClose(first), STATUS_NOERROR);
    ReadVersion(second);
    EXPECT_EQ(api().PassThruClose(second), STATUS_NOERROR);

    ASSERT_EQ(TraceFiles(), std::vector<std::string>{"OVJ2534DLL_000.tr"});
    const Shown shown = Show("OVJ2534DLL_000.tr");
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_EQ(Count(shown.out, "ENTER HBXJ2534LIB - HBXJ2534_PassThruOpen"), 2u);
    EXPECT_EQ(Count(shown.out, "ENTER HBXJ2534LIB - HBXJ2534_PassThruReadVersion"), 2u);
    EXPECT_EQ(Count(shown.out, "EXIT HBXJ2534LIB - HBXJ2534_PassThruClose"), 2u);
    EXPECT_GT(Count(shown.out, ": SENT: BUF:"), 0u);
}

TEST_F(TraceSession, CrashModeFileSurvivesSigkillUpToTheLastLine) {
    setenv("OVJ2534_DEBUG", "CRASH", 1);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        unsigned long device = 0;
        std::string port = sim_.TcpDataPort();
        char firmware[80] = {}, dll[80] = {}, apiVersion[80] = {};
        if (api().PassThruOpen(port.data(), &device) != STATUS_NOERROR ||
            api().PassThruReadVersion(device, firmware, dll, apiVersion) != STATUS_NOERROR)
            _exit(3);
        if (write(ready[1], "r", 1) != 1)
            _exit(4);
        for (;;) pause();  // killed in the middle of the session
    }
    close(ready[1]);
    pollfd waitReady{ready[0], POLLIN, 0};
    const bool reached = poll(&waitReady, 1, 30000) == 1;
    char byte = 0;
    const bool marked = reached && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(marked) << "the child did not get through its calls; wait status " << status;
    ASSERT_TRUE(WIFSIGNALED(status));

    ASSERT_EQ(TraceFiles(), std::vector<std::string>{"OVJ2534DLL_000.tr"});
    const Shown shown = Show("OVJ2534DLL_000.tr");
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_NE(shown.err.find("trailer"), std::string::npos) << shown.err;
    EXPECT_TRUE(std::regex_search(shown.out, std::regex("J2534 PassThru Library Build 6594")));
    const std::regex lastLine(std::string(kStamp) +
                              R"(\*\*\*\*\*\*\*\*\*\* EXIT HBXJ2534LIB - HBXJ2534_PassThruReadVersion\(\) )"
                              R"(ReturnStatus = 0 \[STATUS_NOERROR\]\n$)");
    EXPECT_TRUE(std::regex_search(shown.out, lastLine)) << shown.out.substr(shown.out.size() - 300);
}

}  // namespace
}  // namespace qlq
