#include "dataport/winusb_preinstall.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "foundation/format.h"
#include "log_capture.h"

namespace qlq {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const uint8_t kInfBytes[] = {'[', 'V', ']'};
const uint8_t kHelper32Bytes[] = {'M', 'Z', 32};
const uint8_t kHelper64Bytes[] = {'M', 'Z', 64, 64};
const DriverFiles kFiles = {
    {"winusbcompat.inf", "inf", kInfBytes, sizeof kInfBytes},
    {"installdriver32.exe", "installdriver32", kHelper32Bytes, sizeof kHelper32Bytes},
    {"installdriver64.exe", "installdriver64", kHelper64Bytes, sizeof kHelper64Bytes}};
const char kDir[] = "C:\\Users\\tech\\AppData\\Local\\Temp\\qlq-winusb-1234ABCD\\";
const char kKey[] = "SOFTWARE\\Orvane\\DriverInstall";
const char kValue[] = "USB_VID_3A5C_PID_0002_PID_0004_PID_F001_PID_F004";

// The operating system as a table: what each call answers, and what was asked of it.
class FakeSystem : public DriverInstallSystem {
  public:
    std::optional<WindowsVersion> version = WindowsVersion{6, 1};
    bool is64 = false;
    std::map<std::string, uint32_t> registry;  // "key|name" -> value
    RegistryResult readFailure{RegistryCall::kNone, 0};
    RegistryResult writeFailure{RegistryCall::kNone, 0};
    bool directoryFails = false;
    std::map<std::string, FileWriteResult> writeResults;  // by file name; written otherwise
    ElevatedRun run{true, 0, 0, true, 0};

    std::map<std::string, std::vector<uint8_t>> written;  // by full path
    std::vector<std::string> removed;
    std::vector<std::string> started;  // "program|parameters"
    std::vector<uint32_t> waits;       // how long each start was waited for

    std::optional<WindowsVersion> Version() override { return version; }
    bool Is64BitWindows() override { return is64; }
    RegistryResult ReadDword(const std::string& key, const std::string& name, uint32_t* value) override {
        if (readFailure.failedCall != RegistryCall::kNone)
            return readFailure;
        const auto found = registry.find(key + "|" + name);
        if (found == registry.end())
            return {RegistryCall::kOpen, 2};
        *value = found->second;
        return {};
    }
    RegistryResult WriteDword(const std::string& key, const std::string& name, uint32_t value) override {
        if (writeFailure.failedCall != RegistryCall::kNone)
            return writeFailure;
        registry[key + "|" + name] = value;
        return {};
    }
    std::optional<std::string> CreatePrivateDirectory(uint32_t* error) override {
        if (directoryFails) {
            *error = 5;
            return std::nullopt;
        }
        return std::string(kDir);
    }
    FileWriteResult WriteNewFile(const std::string& path, const uint8_t* data, size_t size) override {
        const auto result = writeResults.find(path.substr(path.rfind('\\') + 1));
        if (result != writeResults.end())
            return result->second;
        written[path].assign(data, data + size);
        return FileWriteResult::kWritten;
    }
    void RemoveFiles(const std::string& directory, const std::vector<std::string>& fileNames) override {
        for (const std::string& name : fileNames) removed.push_back(directory + name);
        removed.push_back(directory);
    }
    ElevatedRun RunElevated(const std::string& program, const std::string& parameters,
                            uint32_t waitMs) override {
        started.push_back(program + "|" + parameters);
        waits.push_back(waitMs);
        return run;
    }

    bool FlagSet() const { return registry.count(std::string(kKey) + "|" + kValue) > 0; }
};

class WinUsbPreinstall : public DataPortLogTest {
  protected:
    bool Run() { return PreinstallWinUsbSupport(FamilyHardwareIds(), kKey, kValue, system_, kFiles); }
    FakeSystem system_;
};

TEST(WinUsbPreinstallVersion, OnlyVistaAndSevenNeedIt) {
    const struct {
        WindowsVersion version;
        bool needed;
    } cases[] = {{{5, 1}, false}, {{6, 0}, true},  {{6, 1}, true},
                 {{6, 2}, false}, {{6, 3}, false}, {{10, 0}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.version.major << "." << c.version.minor);
        EXPECT_EQ(NeedsWinUsbPreinstall(c.version), c.needed);
    }
}

TEST(WinUsbPreinstallParameters, QuoteThePathAndEveryIdInOrder) {
    EXPECT_EQ(HelperParameters("C:\\My Temp\\a.inf", FamilyHardwareIds()),
              "\"C:\\My Temp\\a.inf\" \"USB\\VID_3A5C&PID_0002&MI_01\" \"USB\\VID_3A5C&PID_0004\" "
              "\"USB\\VID_3A5C&PID_F001&MI_01\" \"USB\\VID_3A5C&PID_F004\"");
    EXPECT_EQ(HelperParameters("x.inf", {}), "\"x.inf\"");
}

TEST_F(WinUsbPreinstall, OtherWindowsVersionsOrASetFlagDoNothing) {
    for (const WindowsVersion version : {WindowsVersion{5, 1}, WindowsVersion{6, 2}, WindowsVersion{10, 0}}) {
        system_.version = version;
        EXPECT_TRUE(Run());
    }
    system_.version = std::nullopt;
    EXPECT_TRUE(Run());
    system_.version = WindowsVersion{6, 0};
    system_.registry[std::string(kKey) + "|" + kValue] = 1;
    EXPECT_TRUE(Run());
    EXPECT_THAT(system_.written, IsEmpty());
    EXPECT_THAT(system_.started, IsEmpty());
    EXPECT_THAT(lines_, IsEmpty());
}

TEST_F(WinUsbPreinstall, SuccessWritesTheFilesRunsTheHelperAndSetsTheFlag) {
    EXPECT_TRUE(Run());
    const std::string inf = std::string(kDir) + "winusbcompat.inf";
    const std::string helper = std::string(kDir) + "installdriver32.exe";
    EXPECT_EQ(system_.written[inf], std::vector<uint8_t>(kInfBytes, kInfBytes + sizeof kInfBytes));
    EXPECT_EQ(system_.written[helper],
              std::vector<uint8_t>(kHelper32Bytes, kHelper32Bytes + sizeof kHelper32Bytes));
    const std::string parameters = HelperParameters(inf, FamilyHardwareIds());
    EXPECT_THAT(system_.started, ElementsAre(helper + "|" + parameters));
    EXPECT_EQ(system_.registry[std::string(kKey) + "|" + kValue], 1u);
    EXPECT_THAT(system_.removed, ElementsAre(inf, helper, kDir));
    EXPECT_THAT(
        lines_,
        ElementsAre("WinUSB: RegOpenKeyEx(HKEY_CURRENT_USER, SOFTWARE\\Orvane\\DriverInstall) failed "
                    "with error 2!",
                    "WinUSB: Preinstalling WinUSB support...",
                    "WinUSB: Calling ShellExecuteEx() with command line: " + helper + " " + parameters,
                    "WinUSB: helper installdriver exited with code: 0x00000000",
                    "WinUSB: helper installdriver success!",
                    "WinUSB: Successfully updated winusbcompat.inf!"));

    // Once set, the flag keeps every later search from asking again.
    lines_.clear();
    EXPECT_TRUE(Run());
    EXPECT_EQ(system_.started.size(), 1u);
    EXPECT_THAT(lines_, IsEmpty());
}

TEST_F(WinUsbPreinstall, SixtyFourBitWindowsGetsTheSixtyFourBitHelper) {
    system_.is64 = true;
    EXPECT_TRUE(Run());
    const std::string helper = std::string(kDir) + "installdriver64.exe";
    EXPECT_EQ(system_.written.count(helper), 1u);
    EXPECT_EQ(system_.written.count(std::string(kDir) + "installdriver32.exe"), 0u);
    ASSERT_EQ(system_.started.size(), 1u);
    EXPECT_EQ(system_.started[0].substr(0, system_.started[0].find('|')), helper);
}

TEST_F(WinUsbPreinstall, HelperExitCodesDecideTheFlag) {
    const struct {
        uint32_t exitCode;
        bool success;
        const char* line;  // the line after "exited with code"
    } cases[] = {
        {0, true, "WinUSB: helper installdriver success!"},
        {259, true, "WinUSB: helper installdriver succeeded with ERROR_NO_MORE_ITEMS!"},
        {0xE000020B, true, "WinUSB: helper installdriver succeeded with ERROR_NO_SUCH_DEVINST!"},
        {5, false, "WinUSB: helper installdriver failed!"},
        {0xE0000100, false, "WinUSB: helper installdriver failed!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exitCode);
        system_.registry.clear();
        lines_.clear();
        system_.run.exitCode = c.exitCode;
        EXPECT_EQ(Run(), c.success);
        EXPECT_EQ(system_.FlagSet(), c.success);
        EXPECT_TRUE(Logged(Format("WinUSB: helper installdriver exited with code: 0x%08X", c.exitCode)));
        EXPECT_TRUE(Logged(c.line));
        EXPECT_EQ(Logged("WinUSB: Successfully updated winusbcompat.inf!"), c.success);
    }
    // A failed run leaves the flag unset, so the next search runs the helper again.
    ASSERT_EQ(system_.started.size(), std::size(cases));
    Run();
    EXPECT_EQ(system_.started.size(), std::size(cases) + 1);
}

TEST_F(WinUsbPreinstall, DeclinedElevationOrUnreadableExitCodeFailAndLeaveTheFlagUnset) {
    system_.run = ElevatedRun{false, 5, 1223, false, 0};
    EXPECT_FALSE(Run());
    EXPECT_TRUE(Logged("WinUSB: ShellExecuteEx() failed with error 5! GetLastError() = 1223"));
    EXPECT_FALSE(system_.FlagSet());
    EXPECT_EQ(system_.removed.size(), 3u);

    system_.run = ElevatedRun{true, 0, 6, false, 0};
    EXPECT_FALSE(Run());
    EXPECT_TRUE(Logged("WinUSB: Failed to get helper installdriver exit code! GetLastError() = 6"));
    EXPECT_FALSE(system_.FlagSet());
}

// A helper that never exits holds the search up for the bound and no longer, and is not taken as a
// success, whatever exit code the record holds.
TEST_F(WinUsbPreinstall, AHelperStillRunningAfterTheBoundFailsAndSaysSo) {
    system_.run = ElevatedRun{true, 0, 0, false, 0, true};
    EXPECT_FALSE(Run());
    EXPECT_TRUE(
        Logged("WinUSB: helper installdriver did not exit within 120 s; the search goes on without it."));
    EXPECT_FALSE(system_.FlagSet());
    EXPECT_EQ(system_.waits, std::vector<uint32_t>{kHelperExitWaitMs});
    EXPECT_EQ(system_.removed.size(), 3u);
}

TEST_F(WinUsbPreinstall, FileFailuresStopBeforeTheHelperStarts) {
    const struct {
        const char* file;
        FileWriteResult result;
        bool is64;
        std::vector<std::string> lines;
    } cases[] = {
        {"winusbcompat.inf",
         FileWriteResult::kOpenFailed,
         false,
         {"WinUSB: Failed to open inf output file!", "WinUSB: Failed to extract inf file!"}},
        {"winusbcompat.inf",
         FileWriteResult::kWriteFailed,
         false,
         {"WinUSB: Failed to write inf output file!", "WinUSB: Failed to extract inf file!"}},
        {"installdriver32.exe",
         FileWriteResult::kOpenFailed,
         false,
         {"WinUSB: Failed to open installdriver32 output file!",
          "WinUSB: Failed to extract installdriver file!"}},
        {"installdriver64.exe",
         FileWriteResult::kWriteFailed,
         true,
         {"WinUSB: Failed to write installdriver64 output file!",
          "WinUSB: Failed to extract installdriver file!"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        FakeSystem system;
        system.writeResults[c.file] = c.result;
        system.is64 = c.is64;
        lines_.clear();
        EXPECT_FALSE(PreinstallWinUsbSupport(FamilyHardwareIds(), kKey, kValue, system, kFiles));
        EXPECT_THAT(system.started, IsEmpty());
        EXPECT_FALSE(system.FlagSet());
        ASSERT_GE(lines_.size(), 2u);
        EXPECT_THAT(std::vector<std::string>(lines_.end() - 2, lines_.end()),
                    ::testing::ElementsAreArray(c.lines));
        EXPECT_EQ(system.removed.back(), kDir);
    }

    system_.directoryFails = true;
    EXPECT_FALSE(Run());
    EXPECT_TRUE(Logged("WinUSB: Failed to create a private temporary directory! GetLastError() = 5"));
    EXPECT_THAT(system_.started, IsEmpty());
}

TEST_F(WinUsbPreinstall, RegistryFailuresAreLoggedAndDoNotChangeTheOutcome) {
    system_.readFailure = {RegistryCall::kQuery, 13};
    system_.writeFailure = {RegistryCall::kSet, 5};
    EXPECT_TRUE(Run());
    EXPECT_TRUE(
        Logged("WinUSB: RegQueryValueEx(HKEY_CURRENT_USER, SOFTWARE\\Orvane\\DriverInstall, "
               "USB_VID_3A5C_PID_0002_PID_0004_PID_F001_PID_F004) failed with error 13!"));
    EXPECT_TRUE(
        Logged("WinUSB: RegSetValueEx(HKEY_CURRENT_USER, SOFTWARE\\Orvane\\DriverInstall, "
               "USB_VID_3A5C_PID_0002_PID_0004_PID_F001_PID_F004) failed with error 5!"));
    system_.writeFailure = {RegistryCall::kCreate, 5};
    EXPECT_TRUE(Run());
    EXPECT_TRUE(
        Logged("WinUSB: RegCreateKeyEx(HKEY_CURRENT_USER, SOFTWARE\\Orvane\\DriverInstall) failed with "
               "error 5!"));
}

}  // namespace
}  // namespace qlq

namespace qlq {
namespace {

// The default search on many threads at once: one elevation prompt, not one per thread, and every
// search that waited for it gets its outcome (here a declined prompt, so the flag stays unset).
class ParallelSearchSystem : public FakeSystem {
  public:
    static constexpr int kThreads = 8;
    std::atomic<int> arrivals{0};
    std::atomic<int> running{0};
    std::atomic<int> mostRunning{0};

    std::optional<WindowsVersion> Version() override {
        ++arrivals;
        return FakeSystem::Version();
    }
    ElevatedRun RunElevated(const std::string& program, const std::string& parameters,
                            uint32_t waitMs) override {
        const int now = ++running;
        if (now > mostRunning)
            mostRunning = now;
        // The prompt stays up until every search has come to the installation.
        for (int i = 0; i < 1000 && arrivals < kThreads; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ElevatedRun result = FakeSystem::RunElevated(program, parameters, waitMs);
        --running;
        return result;
    }
};

TEST_F(WinUsbPreinstall, SearchesAtOnceShareOneAttempt) {
    ParallelSearchSystem system;
    system.run = ElevatedRun{false, 5, 1223, false, 0};
    std::atomic<int> succeeded{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < ParallelSearchSystem::kThreads; ++i)
        threads.emplace_back([&] {
            if (PreinstallWinUsbSupport(FamilyHardwareIds(), kKey, kValue, system, kFiles))
                ++succeeded;
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(system.arrivals, ParallelSearchSystem::kThreads);
    EXPECT_EQ(system.started.size(), 1u);
    EXPECT_EQ(system.mostRunning, 1);
    EXPECT_EQ(succeeded, 0);
    EXPECT_FALSE(system.FlagSet());
    EXPECT_EQ(std::count(lines_.begin(), lines_.end(), "WinUSB: Preinstalling WinUSB support..."), 1);

    // A later search, after the attempt, asks again.
    system.run = ElevatedRun{true, 0, 0, true, 0};
    EXPECT_TRUE(PreinstallWinUsbSupport(FamilyHardwareIds(), kKey, kValue, system, kFiles));
    EXPECT_EQ(system.started.size(), 2u);
    EXPECT_TRUE(system.FlagSet());
}

}  // namespace
}  // namespace qlq
