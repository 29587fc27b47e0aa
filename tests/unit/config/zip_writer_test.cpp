// The archives are read back by Debian's unzip, as support staff would open them.
#include "zip_writer.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "support_file.h"

namespace qlq::config {
namespace {

// Gives each test a directory of its own under /tmp and removes it with all its contents
// afterwards, so tests can reuse file names such as a.zip.
class ZipFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/qlq-zip-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    // Finish is called on an rvalue, so the caller gives the writer up with std::move and must
    // have added all members before.
    std::string Write(ZipWriter&& zip) {
        const std::string path = dir_ + "/a.zip";
        std::string error;
        EXPECT_TRUE(WriteFileBytes(path, std::move(zip).Finish(), &error)) << error;
        return path;
    }

    // The output of a command, and its exit status.
    static std::string Run(const std::string& command, int* status) {
        // The output is read to its end before pclose, so the command never blocks on a full pipe.
        // pclose then waits for the command and returns its wait status, from which WEXITSTATUS
        // takes the exit code.
        std::string out;
        FILE* pipe = popen(command.c_str(), "r");
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        *status = WEXITSTATUS(pclose(pipe));
        return out;
    }

    static std::string Member(const std::string& zip, const std::string& name) {
        int status = 0;
        // With -p unzip prints only the member's bytes, so the output can be compared exactly. The
        // status check tells an empty member from a missing one.
        const std::string out = Run("unzip -p '" + zip + "' '" + name + "'", &status);
        EXPECT_EQ(status, 0) << name;
        return out;
    }

    std::string dir_;
};

TEST_F(ZipFolder, UnzipReadsDeflatedStoredEmptyAndUtf8Members) {
    std::string text;
    // Repeated lines shrink well while random bytes do not, so one archive exercises both the
    // deflated and the stored form. The fixed seed keeps the noise the same in every run.
    for (int i = 0; i < 2000; ++i) text += "[12:00:00.000] PassThruReadMsgs() returning STATUS_NOERROR.\n";
    std::string noise(5000, '\0');
    std::mt19937 random(7);
    for (char& c : noise) c = static_cast<char>(random());
    const ZipTime time{2026, 12, 31, 23, 59, 58};

    ZipWriter zip;
    ASSERT_TRUE(zip.Add("traces/OVJ2534DLL_000.tr", text, time));
    ASSERT_TRUE(zip.Add("noise.bin", noise, time));
    ASSERT_TRUE(zip.Add("empty.txt", "", time));
    ASSERT_TRUE(zip.Add("Prüfstand.txt", "ü", time));
    // A member without a name is refused, and the archive stays usable: the members added before
    // it are still read back below.
    EXPECT_FALSE(zip.Add("", "x", time));
    const std::string path = Write(std::move(zip));

    int status = 0;
    // With -t unzip unpacks every member and compares its checksum without writing files.
    const std::string test = Run("unzip -tq '" + path + "'", &status);
    EXPECT_EQ(status, 0) << test;
    EXPECT_EQ(Member(path, "traces/OVJ2534DLL_000.tr"), text);
    EXPECT_EQ(Member(path, "noise.bin"), noise);
    EXPECT_EQ(Member(path, "empty.txt"), "");
    // unzip matches names in the locale's encoding; Python reads the UTF-8 flag as Windows does.
    const std::string names = Run(
        "/usr/bin/python3 -c 'import sys, zipfile; print(ascii(zipfile.ZipFile(sys.argv[1]).namelist()))' '" +
            path + "'",
        &status);
    // ascii() prints the u-umlaut as the escape \xfc, so the check does not depend on the output
    // encoding. The quotes in the pattern pin the whole name.
    EXPECT_NE(names.find("'Pr\\xfcfstand.txt'"), std::string::npos) << names;

    const std::string listing = Run("unzip -Zl '" + path + "'", &status);
    EXPECT_NE(listing.find("defN"), std::string::npos) << "the text is deflated: " << listing;
    EXPECT_NE(listing.find("stor"), std::string::npos) << "the noise is stored: " << listing;
    EXPECT_NE(listing.find("26-Dec-31 23:59"), std::string::npos) << listing;
}

TEST_F(ZipFolder, SupportFileHoldsTracesAndSettingsWithoutTheKeys) {
    const std::string trace = dir_ + "/OVJ2534DLL_003.tr";
    const std::string ini = dir_ + "/OVJ2534DLL_DEBUG.ini";
    // The length of 12 is needed because the text contains a zero byte; without it the string
    // would end after "HBXF".
    std::ofstream(trace, std::ios::binary) << std::string("HBXF\0\1binary", 12);
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before WriteSupportFile reads it.
    std::ofstream(ini) << "OVJ2534_DEBUG=1\nOVJ2534_DEBUGKEY=00112233445566778899AABBCCDDEEFF\n";

    SupportInput input;
    // The second trace and the second settings file do not exist. Neither stops the support file
    // from being written; each is named in notes.txt, and traceFiles counts only the one trace
    // that went in.
    input.traceFiles = {trace, dir_ + "/OVJ2534DLL_009.tr"};
    input.deviceText = "Firmware version: 4.2\n";
    input.programText = "qlqconfig\n";
    input.settingsFiles = {{"settings/OVJ2534DLL_DEBUG.ini", ini},
                           {"settings/qlq432.ini", dir_ + "/none.ini"}};
    input.environmentText = "OVJ2534_DEVICE=tcp://a\n";
    const std::string zip = dir_ + "/support.zip";
    const SupportResult result = WriteSupportFile(zip, input, {});
    ASSERT_TRUE(result.written) << result.problem;
    EXPECT_EQ(result.traceFiles, 1u);

    EXPECT_EQ(Member(zip, "traces/OVJ2534DLL_003.tr"), std::string("HBXF\0\1binary", 12));
    EXPECT_EQ(Member(zip, "device.txt"), "Firmware version: 4.2\n");
    EXPECT_EQ(Member(zip, "environment.txt"), "OVJ2534_DEVICE=tcp://a\n");
    EXPECT_EQ(Member(zip, "settings/OVJ2534DLL_DEBUG.ini"),
              "OVJ2534_DEBUG=1\nOVJ2534_DEBUGKEY=(not included)\n");
    const std::string notes = Member(zip, "notes.txt");
    EXPECT_NE(notes.find("OVJ2534DLL_009.tr not included"), std::string::npos) << notes;
    EXPECT_NE(notes.find("none.ini not included"), std::string::npos) << notes;

    // The parent folders are missing, so creating the file fails whatever rights the test runs
    // with.
    const SupportResult unwritable = WriteSupportFile(dir_ + "/no/such/folder.zip", input, {});
    EXPECT_FALSE(unwritable.written);
    EXPECT_NE(unwritable.problem.find("Cannot write"), std::string::npos);
}

// Traces beyond the budget are cut or left out, newest first kept, so the archive built in memory
// stays within what a 32-bit program can hold.
TEST_F(ZipFolder, SupportFileKeepsTheNewestTracesWithinItsBudget) {
    std::string noise(3000, '\0');
    std::mt19937 random(3);
    for (char& c : noise) c = static_cast<char>(random());
    SupportInput input;
    // The paths are listed newest first, and the budget is spent in that order. Of 5000 bytes the
    // first trace takes 3000, the second gets the remaining 2000, and nothing is left for the
    // third.
    for (const char* name : {"/OVJ2534DLL_002.tr", "/OVJ2534DLL_001.tr", "/OVJ2534DLL_000.tr"}) {
        std::ofstream(dir_ + name, std::ios::binary) << noise;
        input.traceFiles.push_back(dir_ + name);
    }
    input.maxTraceBytes = 5000;
    const std::string zip = dir_ + "/support.zip";
    const SupportResult result = WriteSupportFile(zip, input, {});
    ASSERT_TRUE(result.written) << result.problem;
    // A trace that was cut short still counts as included.
    EXPECT_EQ(result.traceFiles, 2u);

    EXPECT_EQ(Member(zip, "traces/OVJ2534DLL_002.tr"), noise);
    EXPECT_EQ(Member(zip, "traces/OVJ2534DLL_001.tr"), noise.substr(0, 2000));
    const std::string notes = Member(zip, "notes.txt");
    EXPECT_NE(notes.find("OVJ2534DLL_001.tr included up to its first 2000 bytes"), std::string::npos)
        << notes;
    EXPECT_NE(notes.find("OVJ2534DLL_000.tr not included: the support file holds 5000 bytes"),
              std::string::npos)
        << notes;
}

}  // namespace
}  // namespace qlq::config
