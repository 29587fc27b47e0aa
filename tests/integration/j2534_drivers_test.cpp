// The installed-driver commands of the j2534 application on Linux: `register` writes the user's
// descriptor, `drivers` lists what is found (and why a descriptor is ignored), `--driver NAME`
// loads the library a trusted descriptor names. Each test has a home folder of its own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "program_run.h"
#include "q4sim_process.h"

namespace qlq {
namespace {

class J2534Drivers : public ::testing::Test {
  protected:
    void SetUp() override {
        char folder[] = "/tmp/qlq432-drivers-home-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        home_ = folder;
        setenv("HOME", home_.c_str(), 1);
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
        return "{\"name\": \"" + name + "\", \"vendor\": \"Test\", \"library\": \"" + library +
               "\", \"protocols\": [\"CAN\"]}";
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

    ProgramOutput r = J2534({"--lib", QLQ432_LIBRARY_PATH, "register"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string descriptor = Folder() + "/qlq432.json";
    struct stat info {};
    ASSERT_EQ(stat(descriptor.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    r = J2534({"drivers"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(Printed(r, "Quillon Q4\n  id: +qlq432\n  vendor: +Orvane\n  library: +/.*libqlq432\\.so"));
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

TEST_F(J2534Drivers, UntrustedOrBrokenDescriptorsAreIgnoredWithTheReason) {
    Q4SimProcess sim;
    ASSERT_TRUE(sim.Start());
    WriteDescriptor("good.json", Descriptor("Good", QLQ432_LIBRARY_PATH));
    WriteDescriptor("shared.json", Descriptor("Shared", QLQ432_LIBRARY_PATH), 0666);
    WriteDescriptor("broken.json", "{\"name\": \"Broken\", ");
    WriteDescriptor("relative.json", Descriptor("Relative", "libqlq432.so"));
    WriteDescriptor("huge.json", std::string(70000, ' ') + Descriptor("Huge", QLQ432_LIBRARY_PATH));
    WriteDescriptor("escape.json", Descriptor("Red\\u001b[31m\\nGood", QLQ432_LIBRARY_PATH));
    ASSERT_EQ(symlink((Folder() + "/good.json").c_str(), (Folder() + "/linked.json").c_str()), 0);

    ProgramOutput r = J2534({"drivers"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(Printed(r, "Good\n  id: +good\n"));
    EXPECT_TRUE(Printed(r, "ignored: .*/shared.json: the file is writable by others"));
    EXPECT_TRUE(Printed(r, "ignored: .*/broken.json: not valid JSON: expected a member name at offset 19"));
    EXPECT_TRUE(Printed(r, "ignored: .*/relative.json: \"library\" is not an absolute path"));
    EXPECT_TRUE(Printed(r, "ignored: .*/huge.json: is larger than 65536 bytes"));
    EXPECT_TRUE(Printed(r, "ignored: .*/linked.json: is a symbolic link"));
    EXPECT_TRUE(Printed(r, "ignored: .*/escape.json: \"name\" holds control characters"));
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

}  // namespace
}  // namespace qlq
