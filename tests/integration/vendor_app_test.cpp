// The j2534 program's vendor commands against q4sim processes: device information, user data
// items kept across a simulator restart, the fleet logger's stream and the bus statistics.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/q4sim_process.h"

namespace qlq {
namespace {

// Runs the j2534 program against simulators and judges it by its exit code and printed text. Each
// test starts its own Q4SimProcess, hands that simulator's data port to Run, and checks standard
// output with Printed or standard error with a direct regex search. Paths made by TempPath are
// remembered in files_ and removed by TearDown, which also runs after a failed assertion. A
// simulator keeps its state from one Run to the next, so the order of the commands within a test
// matters.
class VendorApp : public ::testing::Test {
  protected:
    void TearDown() override {
        for (const std::string& path : files_) std::remove(path.c_str());
    }
    ProgramOutput Run(std::vector<std::string> args) {
        args.insert(args.begin(), {J2534_PATH, "--lib", QLQ432_LIBRARY_PATH});
        return RunProgram(args);
    }
    std::string TempPath(const std::string& name) {
        files_.push_back("/tmp/qlq432-vendor-app-" + std::to_string(getpid()) + "-" + name);
        // A file left by an earlier process with the same ID must not be taken for this test's
        // data.
        std::remove(files_.back().c_str());
        return files_.back();
    }
    // Searches standard output only, anywhere in the text. On failure both outputs go into the
    // message, since the reason may be in standard error.
    static ::testing::AssertionResult Printed(const ProgramOutput& r, const std::string& pattern) {
        if (std::regex_search(r.out, std::regex(pattern)))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no match for /" << pattern << "/ in:\n"
                                             << r.out << "stderr:\n"
                                             << r.err;
    }

  private:
    std::vector<std::string> files_;
};

TEST_F(VendorApp, DeviceInfoShowsTheIdentity) {
    Q4SimProcess sim;
    ASSERT_TRUE(sim.Start());
    const ProgramOutput r = Run({"device-info", sim.TcpDataPort()});
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_TRUE(Printed(r, "Manufacturer: +Quillon Instruments\n"));
    EXPECT_TRUE(Printed(r, "Serial number: +Q4S000001\n"));
    EXPECT_TRUE(Printed(r, "Device type: +0x00003001\n"));
}

TEST_F(VendorApp, UserDataItemSurvivesARestartAndIsErased) {
    const std::string state = TempPath("state");
    const std::string item = TempPath("item.bin");
    const std::string copy = TempPath("copy.bin");
    {
        std::ofstream out(item, std::ios::binary);
        // The factor 13 is odd, so the low bytes run through all 256 values before they repeat: i
        // = 20 gives 260, stored as 4. Zero bytes and line ends occur in the data, so the files
        // are opened as binary.
        for (int i = 0; i < 700; ++i) out.put(static_cast<char>(i * 13));
    }
    {
        // The block destroys this simulator object before a second one starts on the same state
        // file.
        Q4SimProcess sim;
        ASSERT_TRUE(sim.Start({"--state-file", state}));
        const ProgramOutput r = Run({"userdata", sim.TcpDataPort(), "put", "0x21", item});
        ASSERT_EQ(0, r.exitCode) << r.err;
        EXPECT_TRUE(Printed(r, "Item 0x0021: 700 bytes written"));
    }
    Q4SimProcess sim;
    ASSERT_TRUE(sim.Start({"--state-file", state}));
    ProgramOutput r = Run({"userdata", sim.TcpDataPort(), "list"});
    EXPECT_TRUE(Printed(r, "Stored items: 1\n  ID 0x0021: 700 bytes\n"));
    // With --expect the program compares the bytes itself; --output lets the test compare them a
    // second time below.
    r = Run({"userdata", sim.TcpDataPort(), "get", "0x21", "--expect", item, "--output", copy});
    ASSERT_EQ(0, r.exitCode) << r.err;
    std::ifstream a(item, std::ios::binary), b(copy, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}),
              std::string(std::istreambuf_iterator<char>(b), {}));

    // A differing file makes get fail.
    std::ofstream(copy, std::ios::binary | std::ios::trunc) << "other";
    r = Run({"userdata", sim.TcpDataPort(), "get", "0x21", "--expect", copy});
    EXPECT_EQ(1, r.exitCode);

    EXPECT_EQ(0, Run({"userdata", sim.TcpDataPort(), "erase", "0x21"}).exitCode);
    r = Run({"userdata", sim.TcpDataPort(), "get", "0x21"});
    EXPECT_EQ(1, r.exitCode);
    // Printed looks at standard output only, so the error text is searched for directly.
    EXPECT_TRUE(std::regex_search(r.err, std::regex("HBX_IOCTL_READ_USER_DATA_ITEM\\) returned ERR_FAILED")));
}

TEST_F(VendorApp, FleetStreamPrintsValuesBetweenOrdinaryCalls) {
    Q4SimProcess sim;
    ASSERT_TRUE(sim.Start({"--fleet-interval", "100"}));
    ProgramOutput r = Run({"fleet", sim.TcpDataPort(), "add", "--pid", "0x0C", "--label", "RPM"});
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_TRUE(Printed(r, "PID 0x0C RPM logged as key 0x00000001\nPIDs logged: 1\n  key 0x00000001\n"));
    r = Run({"fleet", sim.TcpDataPort(), "stream", "--count", "4", "--vbatt"});
    ASSERT_EQ(0, r.exitCode) << r.err;
    // Each of the four repeats takes a value line, a battery line and, with the last bracket,
    // whatever precedes the key on the next line. After the fourth repeat that part can be empty,
    // and the total follows.
    EXPECT_TRUE(
        Printed(r, "(key 0x00000001  value [0-9]+\\.[0-9]{3}\n +battery 12\\.600 V\n[^\n]*){4}4 values\n"));
    r = Run({"fleet", sim.TcpDataPort(), "delete", "--all"});
    EXPECT_TRUE(Printed(r, "PIDs logged: 0\n"));
}

TEST_F(VendorApp, StatsShowTheProtocolsCounters) {
    Q4SimProcess sim;
    ASSERT_TRUE(sim.Start({"--vpw-stats-revision", "1"}));
    ProgramOutput r = Run({"stats", sim.TcpDataPort(), "--protocol", "j1850vpw"});
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_TRUE(Printed(r, "J1850 VPW statistics\n  revision +1\n"));
    r = Run({"stats", sim.TcpDataPort(), "--protocol", "can"});
    EXPECT_TRUE(Printed(r,
                        "channel since it connected just now .*\nCAN statistics\n  messages received +0\n"
                        "  messages transmitted +0\n"));
    // The first simulator carries no traffic and shows zero counters, so the busy bus needs a
    // second one.
    Q4SimProcess busy;
    ASSERT_TRUE(busy.Start({"--traffic"}));
    // 0x0C9 alone comes every 10 ms: half a second of the bus is well above 20 frames.
    r = Run({"stats", busy.TcpDataPort(), "--protocol", "can", "--duration", "0.5"});
    ASSERT_EQ(0, r.exitCode) << r.err;
    // The alternatives accept 20 to 99, or three and more digits without a leading zero: 50
    // matches, 19 does not.
    EXPECT_TRUE(Printed(
        r, "channel over 0\\.5 s\nCAN statistics\n  messages received +([2-9][0-9]|[1-9][0-9]{2,})\n"));
    r = Run({"stats", sim.TcpDataPort(), "--protocol", "iso9141"});
    EXPECT_EQ(2, r.exitCode);
    EXPECT_TRUE(std::regex_search(r.err, std::regex("no bus statistics for iso9141")));
}

}  // namespace
}  // namespace qlq
