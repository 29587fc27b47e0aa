// j2534's settings commands, what the configuration application offers on Windows, as a Linux
// technician uses them: the default device, the trace switch and the support file, each judged
// by what the next session through the library does.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/q4sim_process.h"

namespace qlq {
namespace {

std::vector<std::string> J2534(std::vector<std::string> args) {
    args.insert(args.begin(), {J2534_PATH, "--lib", QLQ432_LIBRARY_PATH});
    return args;
}

std::string Describe(const ProgramOutput& r) {
    return "stdout:\n" + r.out + "stderr:\n" + r.err;
}

std::string FileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Settings and temporary folders of the test's own, for this process and the programs it runs.
class SettingsCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/qlq-settings-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_EQ(std::system(("mkdir -m 700 '" + dir_ + "/config' '" + dir_ + "/tmp'").c_str()), 0);
        for (const char* name :
             {"OVJ2534_DEVICE", "OVJ2534_DEBUG", "OVJ2534_DEBUGFILE", "OVJ2534_DEBUGFLAGS"})
            unsetenv(name);
        setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
        setenv("TMPDIR", (dir_ + "/tmp").c_str(), 1);
        ASSERT_TRUE(sim_.Start({"--firmware-version", "5.4.3"}));
    }
    void TearDown() override {
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("TMPDIR");
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    std::string dir_;
    Q4SimProcess sim_;
};

TEST_F(SettingsCommands, DefaultDeviceIsWhatAnUnnamedOpenGets) {
    ProgramOutput r = RunProgram(J2534({"default-device", sim_.TcpDataPort()}));
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_NE(
        FileText(dir_ + "/config/qlq432/qlq432.ini").find("OVJ2534_DEVICE=" + sim_.TcpDataPort() + "\n"),
        std::string::npos);
    r = RunProgram(J2534({"version"}));
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.out.find("Firmware version: 5.4.3"), std::string::npos) << Describe(r);

    r = RunProgram(J2534({"default-device", "bogus"}));
    EXPECT_EQ(r.exitCode, 2) << Describe(r);
    EXPECT_NE(r.err.find("Invalid OVJ2534_DEVICE \"bogus\""), std::string::npos) << Describe(r);

    r = RunProgram(J2534({"default-device", "--clear"}));
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.out.find("Default device: the USB search"), std::string::npos) << Describe(r);
}

// A line end in the port would add a line of its own to the settings file, a ";" would make the
// library read a shorter port than the one confirmed.
TEST_F(SettingsCommands, DefaultDeviceRefusesWhatTheSettingsFileWouldNotReadBack) {
    for (const std::string& port : {sim_.TcpDataPort() + "\nOVJ2534_DEBUG=1", sim_.TcpDataPort() + ";x",
                                    sim_.TcpDataPort() + "#x", sim_.TcpDataPort() + "\t"}) {
        const ProgramOutput r = RunProgram(J2534({"default-device", port}));
        EXPECT_EQ(r.exitCode, 2) << port << "\n" << Describe(r);
        EXPECT_NE(r.err.find("the default device cannot be written as given"), std::string::npos)
            << Describe(r);
    }
    EXPECT_EQ(FileText(dir_ + "/config/qlq432/qlq432.ini"), "");
}

// Files the commands cannot edit whole are left as they are, with the reason: only the start of a
// huge file is read, and a UTF-16 one would be garbled by single-byte lines.
TEST_F(SettingsCommands, SettingsFilesTheyCannotEditAreLeftWhole) {
    const std::string huge = "[notes]\n" + std::string(3 << 20, ';') + "\nLAST=1\n";
    const std::string utf16("\xFF\xFE;\0 \0n\0o\0t\0e\0\r\0\n\0", 18);
    const struct {
        std::string file, text;
        std::vector<std::string> command;
        const char* reason;
    } cases[] = {
        {dir_ + "/config/qlq432/qlq432.ini",
         huge,
         {"default-device", sim_.TcpDataPort()},
         "larger than 1 MiB"},
        {dir_ + "/tmp/OVJ2534DLL_DEBUG.ini", huge, {"trace", "on"}, "larger than 1 MiB"},
        {dir_ + "/config/qlq432/qlq432.ini", utf16, {"default-device", sim_.TcpDataPort()}, "not plain text"},
        {dir_ + "/tmp/OVJ2534DLL_DEBUG.ini", utf16, {"trace", "on"}, "not plain text"},
    };
    ASSERT_EQ(std::system(("mkdir '" + dir_ + "/config/qlq432'").c_str()), 0);
    for (const auto& c : cases) {
        std::ofstream(c.file, std::ios::binary) << c.text;
        const ProgramOutput r = RunProgram(J2534(c.command));
        EXPECT_NE(r.exitCode, 0) << c.command[0] << "\n" << Describe(r);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << Describe(r);
        EXPECT_EQ(FileText(c.file), c.text) << c.command[0];
    }
}

// OVJ2534_DEBUGFILE may name a trace of the trace folder (it went in twice) or another file of the
// same name (two members of one name, one lost on unpacking).
TEST_F(SettingsCommands, SupportFileHoldsEachTraceOnceUnderANameOfItsOwn) {
    const std::string listed = dir_ + "/tmp/OVJ2534DLL_001.tr";
    const std::string elsewhere = dir_ + "/config/OVJ2534DLL_001.tr";
    std::ofstream(listed) << "in the trace folder";
    std::ofstream(elsewhere) << "named by the variable";
    const std::string zip = dir_ + "/support.zip";
    for (const std::string& named : {dir_ + "/tmp/../tmp/OVJ2534DLL_001.tr", elsewhere}) {
        setenv("OVJ2534_DEBUGFILE", named.c_str(), 1);
        const ProgramOutput r = RunProgram(J2534({"support-file", "--no-device", zip}));
        unsetenv("OVJ2534_DEBUGFILE");
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
        const bool same = named != elsewhere;
        EXPECT_NE(r.out.find(same ? "(1 trace file(s))" : "(2 trace file(s))"), std::string::npos)
            << Describe(r);
        const ProgramOutput list =
            RunProgram({"/usr/bin/python3", "-c",
                        "import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).namelist())", zip});
        EXPECT_NE(list.out.find(same ? "'traces/OVJ2534DLL_001.tr', 'notes.txt'"
                                     : "'traces/OVJ2534DLL_001.tr', 'traces/OVJ2534DLL_001 (2).tr'"),
                  std::string::npos)
            << list.out;
    }
}

TEST_F(SettingsCommands, TraceOnTracesTheNextSessionAndOffStopsIt) {
    ProgramOutput r = RunProgram(J2534({"trace", "on", "--flags", "0x230"}));
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.out.find("Trace: on, flags 0x230"), std::string::npos) << Describe(r);
    r = RunProgram(J2534({"vbatt", sim_.TcpDataPort()}));
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    const std::string trace = dir_ + "/tmp/OVJ2534DLL_000.tr";
    r = RunProgram({QLQTRACE_PATH, "show", trace});
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.out.find("PassThruOpen"), std::string::npos) << Describe(r);

    r = RunProgram(J2534({"trace", "off"}));
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    r = RunProgram(J2534({"vbatt", sim_.TcpDataPort()}));
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_FALSE(std::ifstream(dir_ + "/tmp/OVJ2534DLL_001.tr").good()) << "traced while off";

    r = RunProgram(J2534({"trace", "maybe"}));
    EXPECT_EQ(r.exitCode, 2) << Describe(r);
}

TEST_F(SettingsCommands, SupportFileHoldsTheTraceAndTheDeviceTest) {
    ASSERT_EQ(RunProgram(J2534({"trace", "on"})).exitCode, 0);
    const std::string zip = dir_ + "/support.zip";
    ProgramOutput r = RunProgram(J2534({"support-file", zip, sim_.TcpDataPort()}));
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.out.find("Support file written: " + zip + " (1 trace file(s))"), std::string::npos)
        << Describe(r);
    r = RunProgram({"/usr/bin/unzip", "-p", zip, "device.txt"});
    EXPECT_NE(r.out.find("Firmware version: 5.4.3\n"), std::string::npos) << Describe(r);
    r = RunProgram({"/usr/bin/unzip", "-o", "-q", zip, "traces/OVJ2534DLL_000.tr", "-d", dir_});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    r = RunProgram({QLQTRACE_PATH, "show", dir_ + "/traces/OVJ2534DLL_000.tr"});
    EXPECT_NE(r.out.find("PassThruOpen"), std::string::npos) << Describe(r);
}

}  // namespace
}  // namespace qlq
