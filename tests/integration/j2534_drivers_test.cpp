// The installed-driver commands of the j2534 application on Linux: `register` writes the user's
// descriptor in the ~/.passthru convention, `drivers` lists what is found (and why a descriptor is
// ignored), `--driver NAME` loads the library a trusted descriptor names (32-bit integers). Each test
// has a home folder of its own and reads no system folder (QLQ_DRIVER_FOLDERS is empty), so what is
// installed on the machine changes nothing; the convention's C client then runs through the file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/q4sim_process.h"

namespace qlq {
namespace {

class J2534Drivers : public ::testing::Test {
  protected:
    void SetUp() override {
        char folder[] = "/tmp/qlq432-drivers-home-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        home_ = folder;
        setenv("HOME", home_.c_str(), 1);
        setenv("QLQ_DRIVER_FOLDERS", "", 1);
    }
    void TearDown() override {
        const std::string command = "rm -rf '" + home_ + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    std::string Folder() const { return home_ + "/.passthru"; }

    void WriteDescriptor(const std::string& name, const std::string& text, mode_t mode = 0644) {
        mkdir(Folder().c_str(), 0755);
        const std::string path = Folder() + "/" + name;
        std::ofstream(path) << text;
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }

    static std::string Descriptor(const std::string& name, const std::string& library) {
        return "{\"NAME\": \"" + name + "\", \"VENDOR\": \"Test\", \"FUNCTION_LIB\": \"" + library +
               "\", \"CAN\": true}";
    }

    static ProgramOutput J2534(std::vector<std::string> args) {
        args.insert(args.begin(), J2534_PATH);
        return RunProgram(args);
    }

    std::string home_;
};

::testing::AssertionResult Printed(const ProgramOutput& r, const std::string& pattern) {
    if (std::regex_search(r.out + r.err, std::regex(pattern)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no match for /" << pattern << "/ in:\n" << r.out << r.err;
}

TEST_F(J2534Drivers, RegisterListLoadByNameAndRemove) {
    Q4SimProcess sim;
    ASSERT_TRUE(sim.Start());

    // Another vendor's driver in the same folder, which --remove must leave alone.
    WriteDescriptor("other.json", Descriptor("Other", QLQ432U32_LIBRARY_PATH));
    ProgramOutput r = J2534({"--lib", QLQ432_LIBRARY_PATH, "register"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string descriptor = Folder() + "/qlq432.json";
    struct stat info {};
    ASSERT_EQ(stat(descriptor.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    std::ifstream written(descriptor);
    const std::string json((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(std::regex_search(json, std::regex("\"FUNCTION_LIB\": \"/[^\"]*/libqlq432u32\\.so[.0-9]*\"")))
        << json;
    for (const char* key : {"CAN", "ISO15765", "ISO9141", "ISO14230", "J1850VPW", "J1850PWM"})
        EXPECT_NE(json.find(std::string("\"") + key + "\": true"), std::string::npos) << key << json;
    for (const char* key : {"SCI_A_ENGINE", "SCI_A_TRANS", "SCI_B_ENGINE", "SCI_B_TRANS"})
        EXPECT_NE(json.find(std::string("\"") + key + "\": false"), std::string::npos) << key << json;

    r = J2534({"drivers"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(Printed(
        r, "Quillon Q4\n  id: +qlq432\n  vendor: +Orvane\n  library: +/.*libqlq432u32\\.so[.0-9]*\n"));
    EXPECT_TRUE(Printed(r, "protocols: +CAN ISO15765 ISO9141 ISO14230 J1850VPW J1850PWM"));
    EXPECT_TRUE(Printed(r, "from: +" + descriptor));

    for (const char* name : {"qlq432", "quillon q4"}) {
        r = J2534({"--driver", name, "info", sim.TcpDataPort()});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_TRUE(Printed(r, "GenericID: +0x88000000"));
    }

    r = J2534({"register", "--remove"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(Printed(r, "Removed " + descriptor));
    EXPECT_NE(stat(descriptor.c_str(), &info), 0);
    EXPECT_EQ(stat((Folder() + "/other.json").c_str(), &info), 0);
    r = J2534({"--driver", "qlq432", "info", sim.TcpDataPort()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Printed(r, "no pass-thru driver named \"qlq432\""));
}

TEST_F(J2534Drivers, RegisterRefusesAHomeFolderItCannotUse) {
    // A relative HOME would put the descriptor wherever the program happens to run.
    ASSERT_EQ(mkdir((home_ + "/relative").c_str(), 0755), 0);
    const std::string folder = home_ + "/relative";
    ProgramOutput r = RunProgram({"/bin/sh", "-c",
                                  "cd '" + home_ + "' && HOME=relative exec '" J2534_PATH "' --lib '" +
                                      QLQ432_LIBRARY_PATH + "' register"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Printed(r, "the home folder is not known \\(HOME is not set or not an absolute path\\)"));
    struct stat info {};
    EXPECT_NE(stat((folder + "/.passthru").c_str(), &info), 0);

    // A home that is not a folder: the error names what could not be created.
    std::ofstream(home_ + "/file") << "";
    setenv("HOME", (home_ + "/file").c_str(), 1);
    r = J2534({"--lib", QLQ432_LIBRARY_PATH, "register"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Printed(r, "cannot create .*/file/\\.passthru: Not a directory"));
}

// A ~/.passthru kept elsewhere (a dotfiles folder) through a symbolic link is written where every
// reader of the link finds it; the folder it leads to must be the user's alone, and a dangling link
// says so.
TEST_F(J2534Drivers, RegisterWritesThroughASymlinkedFolder) {
    const std::string target = home_ + "/dotfiles";
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    ASSERT_EQ(symlink(target.c_str(), Folder().c_str()), 0);
    ProgramOutput r = J2534({"--lib", QLQ432_LIBRARY_PATH, "register"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    struct stat info {};
    EXPECT_EQ(stat((target + "/qlq432.json").c_str(), &info), 0);
    r = J2534({"drivers"});
    EXPECT_TRUE(Printed(r, "Quillon Q4\n  id: +qlq432\n"));

    ASSERT_EQ(chmod(target.c_str(), 0777), 0);
    r = J2534({"--lib", QLQ432_LIBRARY_PATH, "register"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Printed(r, "does not belong to this user alone"));

    ASSERT_EQ(unlink(Folder().c_str()), 0);
    ASSERT_EQ(symlink((home_ + "/gone").c_str(), Folder().c_str()), 0);
    r = J2534({"--lib", QLQ432_LIBRARY_PATH, "register"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Printed(r, "cannot use .*/\\.passthru: No such file or directory"));
}

TEST_F(J2534Drivers, UntrustedOrBrokenDescriptorsAreIgnoredWithTheReason) {
    Q4SimProcess sim;
    ASSERT_TRUE(sim.Start());
    WriteDescriptor("good.json", Descriptor("Good", QLQ432U32_LIBRARY_PATH));
    WriteDescriptor("shared.json", Descriptor("Shared", QLQ432U32_LIBRARY_PATH), 0666);
    WriteDescriptor("broken.json", "{\"NAME\": \"Broken\", ");
    WriteDescriptor("relative.json", Descriptor("Relative", "libqlq432.so"));
    WriteDescriptor("huge.json", std::string(70000, ' ') + Descriptor("Huge", QLQ432_LIBRARY_PATH));
    WriteDescriptor("escape.json", Descriptor("Red\\u001b[31m\\nGood", QLQ432_LIBRARY_PATH));
    ASSERT_EQ(symlink((Folder() + "/good.json").c_str(), (Folder() + "/linked.json").c_str()), 0);

    ProgramOutput r = J2534({"drivers"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(Printed(r, "Good\n  id: +good\n"));
    EXPECT_TRUE(Printed(r, "ignored: .*/shared.json: the file is writable by others"));
    EXPECT_TRUE(Printed(r, "ignored: .*/broken.json: not valid JSON: expected a member name at offset 19"));
    EXPECT_TRUE(Printed(r, "ignored: .*/relative.json: \"FUNCTION_LIB\" is not an absolute path"));
    EXPECT_TRUE(Printed(r, "ignored: .*/huge.json: is larger than 65536 bytes"));
    EXPECT_TRUE(Printed(r, "ignored: .*/linked.json: is a symbolic link"));
    EXPECT_TRUE(Printed(r, "ignored: .*/escape.json: \"NAME\" holds control characters"));
    EXPECT_EQ((r.out + r.err).find('\x1b'), std::string::npos);

    r = J2534({"--driver", "good", "info", sim.TcpDataPort()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    r = J2534({"--driver", "Shared", "info", sim.TcpDataPort()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Printed(r, "shared.json is ignored: the file is writable by others"));

    // A folder others can write could hold anything: none of its files is read.
    ASSERT_EQ(chmod(Folder().c_str(), 0777), 0);
    r = J2534({"drivers"});
    EXPECT_TRUE(Printed(r, "ignored: .*/\\.passthru: the folder is writable by others"));
    EXPECT_FALSE(Printed(r, "Good\n"));
    r = J2534({"register"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Printed(r, "does not belong to this user alone"));
}

// Descriptors as other programs leave them: another vendor's with "~/" in its library, one of the
// old key names, one naming a library that is gone, a name that would reorder the terminal's text.
TEST_F(J2534Drivers, ListsOtherVendorsOldFilesAndMissingLibrariesAsTheyAre) {
    const std::string library = home_ + "/lib/libother.so";
    ASSERT_EQ(mkdir((home_ + "/lib").c_str(), 0755), 0);
    ASSERT_EQ(symlink(QLQ432U32_LIBRARY_PATH, library.c_str()), 0);
    WriteDescriptor("other.json", Descriptor("Other", "~/lib/libother.so"));
    WriteDescriptor("old.json", "{\"name\": \"Quillon Q4\", \"library\": \"/usr/lib/libqlq432.so.1\"}");
    WriteDescriptor("gone.json", Descriptor("Gone", home_ + "/lib/none.so"));
    WriteDescriptor("bidi.json", Descriptor("Q4 \u202Elive", QLQ432U32_LIBRARY_PATH));

    const ProgramOutput r = J2534({"drivers"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(
        Printed(r, "Other\n  id: +other\n  vendor: +Test\n  library: +" + library + "\n  protocols: +CAN\n"));
    EXPECT_TRUE(
        Printed(r, "ignored: .*/old.json: written in the old key names .*'j2534 register' writes it anew"));
    EXPECT_TRUE(Printed(r, "ignored: .*/gone.json: its library .*/lib/none.so does not exist"));
    EXPECT_TRUE(Printed(r, "Q4 \\\\u202Elive\n  id: +bidi"));
    EXPECT_EQ((r.out + r.err).find("\xE2\x80\xAE"), std::string::npos);

    Q4SimProcess sim;
    ASSERT_TRUE(sim.Start());
    const ProgramOutput info = J2534({"--driver", "other", "info", sim.TcpDataPort()});
    EXPECT_EQ(info.exitCode, 0) << info.out << info.err;
    EXPECT_TRUE(Printed(info, "GenericID: +0x88000000"));
}

// Through --driver the tool calls the library of 32-bit integers with its own 64-bit ones converted:
// messages both ways, configuration lists, filters and the voltage give what the native library
// gives.
TEST_F(J2534Drivers, ADriversLibraryOf32BitIntegersAnswersAsTheNativeOne) {
    Q4SimProcess sim;
    ASSERT_TRUE(sim.Start());
    WriteDescriptor("u32.json", Descriptor("U32", QLQ432U32_LIBRARY_PATH));
    const std::vector<std::vector<std::string>> commands = {
        {"vbatt", sim.TcpDataPort()},
        {"config", sim.TcpDataPort(), "--protocol", "iso15765", "set", "LOOPBACK=1", "ISO15765_BS=8"},
        {"config", sim.TcpDataPort(), "get", "DATA_RATE", "LOOPBACK"},
        {"send", sim.TcpDataPort(), "--protocol", "can", "--loopback", "7DF", "02", "01", "0D"},
        {"uds", sim.TcpDataPort(), "--address", "7E0", "read-did", "F190"},
    };
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command[0]);
        std::vector<std::string> native = {"--lib", QLQ432_LIBRARY_PATH}, converted = {"--driver", "u32"};
        native.insert(native.end(), command.begin(), command.end());
        converted.insert(converted.end(), command.begin(), command.end());
        const ProgramOutput expected = J2534(native), got = J2534(converted);
        ASSERT_EQ(expected.exitCode, 0) << expected.out << expected.err;
        EXPECT_EQ(got.exitCode, 0) << got.out << got.err;
        // Time stamps differ from run to run; everything else is the same.
        const std::regex stamps("[0-9]+\\.[0-9]{6}");
        EXPECT_EQ(std::regex_replace(got.out, stamps, "T"), std::regex_replace(expected.out, stamps, "T"));
    }
}

// The system-wide folders come from QLQ_DRIVER_FOLDERS when it is set: a test or a user chooses
// them instead of the machine's.
TEST_F(J2534Drivers, SystemFoldersAreTheOnesTheSettingNames) {
    ProgramOutput r = J2534({"drivers"});
    EXPECT_TRUE(Printed(r, "No pass-thru drivers found. Searched:\n  " + Folder() + "\n$"));
    const std::string system = home_ + "/system";
    ASSERT_EQ(mkdir(system.c_str(), 0755), 0);
    std::ofstream(system + "/qlq432.json") << Descriptor("System", QLQ432U32_LIBRARY_PATH);
    setenv("QLQ_DRIVER_FOLDERS", (home_ + "/none:" + system).c_str(), 1);
    r = J2534({"drivers"});
    EXPECT_TRUE(Printed(r, "System\n(.*\n)*  from: +" + system + "/qlq432.json\n"));
}

// The convention's own client, 32-bit integers and a guard word after every output, finds the
// registered library through ~/.passthru and runs a whole session; built with `unsigned long` it
// runs the same against libqlq432.so.
TEST_F(J2534Drivers, TheConventionsClientRunsASessionThroughTheRegisteredDescriptor) {
    Q4SimProcess sim;
    ASSERT_TRUE(sim.Start());
    ProgramOutput r = J2534({"--lib", QLQ432_LIBRARY_PATH, "register"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

    const std::vector<std::vector<std::string>> clients = {
        {PASSTHRU_CLIENT_INT32_PATH, sim.TcpDataPort()},
        {PASSTHRU_CLIENT_NATIVE_PATH, "--lib", QLQ432_LIBRARY_PATH, sim.TcpDataPort()}};
    for (const std::vector<std::string>& client : clients) {
        SCOPED_TRACE(client[0]);
        r = RunProgram(client);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_TRUE(Printed(r, "firmware Q4SIM"));
        EXPECT_TRUE(Printed(r, "CAN: 3 loopback echoes"));
        EXPECT_TRUE(Printed(r, "ISO 15765: VIN 1L4SM4E28TA012345"));
        EXPECT_TRUE(Printed(r, "all guards intact"));
    }
    EXPECT_TRUE(Printed(RunProgram({PASSTHRU_CLIENT_INT32_PATH, sim.TcpDataPort()}),
                        "driver Quillon Q4: /.*/libqlq432u32\\.so[.0-9]*\n"));
}

}  // namespace
}  // namespace qlq
