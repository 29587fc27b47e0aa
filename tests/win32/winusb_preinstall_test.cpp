// The WinUSB driver installation on Windows itself (run under Wine with its Windows version set to 7
// and to 10; QLQ_EXPECT_WINDOWS says which): the real registry, private directory, files and
// ShellExecuteExW "runas", with fake_installdriver.exe written out in place of the helper so that
// its exit code and what it was given can be chosen and seen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "dataport/data_port.h"
#include "dataport/platform/win32/driver_install_system.h"
#include "dataport/platform/winusb_driver_preinstall.h"
#include "device/hbxj2534_class.h"
#include "foundation/format.h"
#include "foundation/time_text.h"
#include "foundation/wide_string.h"
#include "qlq432/j2534.h"

namespace qlq {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

const char kTestKey[] = "SOFTWARE\\Orvane\\DriverInstallTest";
constexpr uint32_t kQuillonQ4 = 0x3001;

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string ProgramDirectory() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::string text = WStringToUtf8(std::wstring(path, length));
    return text.substr(0, text.rfind('\\') + 1);
}

void DeleteValue(const char* key, const char* name) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, Utf8ToWString(key).c_str(), 0, KEY_SET_VALUE, &handle) ==
        ERROR_SUCCESS) {
        RegDeleteValueW(handle, Utf8ToWString(name).c_str());
        RegCloseKey(handle);
    }
}

// Entries of the temporary directory that the installation creates.
std::vector<std::string> PrivateDirectories() {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(Utf8ToWString(GetTempDirectory() + "qlq-winusb-*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do names.push_back(WStringToUtf8(found.cFileName));
    while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

class WinUsbPreinstallOnWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* expected = std::getenv("QLQ_EXPECT_WINDOWS");
        ASSERT_NE(expected, nullptr) << "run with QLQ_EXPECT_WINDOWS=7 or 10 and Wine's version set to match";
        windows7_ = std::string(expected) == "7";
        const std::optional<WindowsVersion> version = system_->Version();
        ASSERT_TRUE(version);
        ASSERT_EQ(NeedsWinUsbPreinstall(*version), windows7_) << version->major << "." << version->minor;

        helper_ = ReadAll(ProgramDirectory() + "fake_installdriver.exe");
        ASSERT_FALSE(helper_.empty());
        files_ = BuiltInDriverFiles();
        files_.helper32.data = files_.helper64.data = helper_.data();
        files_.helper32.size = files_.helper64.size = helper_.size();

        report_ = GetTempDirectory() + Format("qlq-helper-report-%lu.txt", GetCurrentProcessId());
        DeleteFileW(Utf8ToWString(report_).c_str());
        SetEnvironmentVariableW(L"QLQ_FAKE_HELPER_REPORT", Utf8ToWString(report_).c_str());
        DeleteValue(kTestKey, kDriverInstallValueName);
        SetDataPortLogCallback(&Collect, &lines_);
    }
    void TearDown() override {
        SetDataPortLogCallback(nullptr, nullptr);
        RegDeleteKeyW(HKEY_CURRENT_USER, Utf8ToWString(kTestKey).c_str());
        DeleteFileW(Utf8ToWString(report_).c_str());
        SetEnvironmentVariableW(L"QLQ_FAKE_HELPER_EXIT", nullptr);
        SetEnvironmentVariableW(L"QLQ_FAKE_HELPER_SLEEP_MS", nullptr);
    }

    bool Run(uint32_t exitCode) {
        SetEnvironmentVariableW(L"QLQ_FAKE_HELPER_EXIT", Utf8ToWString(Format("0x%08X", exitCode)).c_str());
        return PreinstallWinUsbSupport(FamilyHardwareIds(), kTestKey, kDriverInstallValueName, *system_,
                                       files_);
    }
    uint32_t Flag() {
        uint32_t value = 0;
        return system_->ReadDword(kTestKey, kDriverInstallValueName, &value).failedCall == RegistryCall::kNone
                   ? value
                   : 0;
    }
    std::vector<std::string> Reports() {
        std::vector<std::string> lines;
        std::ifstream in(report_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    bool Logged(const std::string& prefix) const {
        for (const std::string& line : lines_)
            if (line.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    static void Collect(void* user, std::string_view line) {
        static_cast<std::vector<std::string>*>(user)->emplace_back(line);
    }

    std::unique_ptr<DriverInstallSystem> system_ = MakeWin32DriverInstallSystem();
    std::vector<uint8_t> helper_;
    DriverFiles files_;
    std::string report_;
    std::vector<std::string> lines_;
    bool windows7_ = false;
};

TEST_F(WinUsbPreinstallOnWindows, HelperGetsTheInfAndTheIdsAndItsExitCodeDecidesTheFlag) {
    const struct {
        uint32_t exitCode;
        bool success;
    } cases[] = {{0, true}, {259, true}, {0xE000020B, true}, {5, false}};
    size_t starts = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exitCode);
        DeleteValue(kTestKey, kDriverInstallValueName);
        lines_.clear();
        EXPECT_EQ(Run(c.exitCode), c.success || !windows7_);
        if (!windows7_) {
            EXPECT_THAT(lines_, IsEmpty());
            EXPECT_THAT(Reports(), IsEmpty());
            EXPECT_EQ(Flag(), 0u);
            continue;
        }
        EXPECT_EQ(Flag(), c.success ? 1u : 0u);
        const std::vector<std::string> reports = Reports();
        ASSERT_EQ(reports.size(), ++starts);

        // The log's command line is what the helper was started with: the helper in a fresh private
        // directory of the temporary directory, the INF beside it (complete), every ID quoted in order.
        std::string helperPath, infPath;
        for (const std::string& line : lines_) {
            const std::string prefix = "WinUSB: Calling ShellExecuteEx() with command line: ";
            if (line.rfind(prefix, 0) == 0) {
                helperPath = line.substr(prefix.size(), line.find(' ', prefix.size()) - prefix.size());
                infPath = helperPath.substr(0, helperPath.rfind('\\') + 1) + "winusbcompat.inf";
                EXPECT_EQ(line, prefix + helperPath + " " + HelperParameters(infPath, FamilyHardwareIds()));
            }
        }
        ASSERT_FALSE(helperPath.empty());
        EXPECT_EQ(helperPath.rfind(GetTempDirectory() + "qlq-winusb-", 0), 0u) << helperPath;
        EXPECT_THAT(helperPath,
                    HasSubstr(sizeof(void*) == 8 ? "installdriver64.exe" : "installdriver32.exe"));
        std::string expected = "argv0=" + helperPath + "|" + infPath;
        for (const std::string& id : FamilyHardwareIds()) expected += "|" + id;
        expected += Format("|infsize=%u", static_cast<unsigned>(files_.inf.size));
        EXPECT_EQ(reports.back(), expected);
        EXPECT_TRUE(Logged(Format("WinUSB: helper installdriver exited with code: 0x%08X", c.exitCode)));
        EXPECT_EQ(Logged("WinUSB: Successfully updated winusbcompat.inf!"), c.success);
    }
    // The private directories are gone once the helper has ended.
    EXPECT_THAT(PrivateDirectories(), IsEmpty());
    if (!windows7_)
        return;

    // Exit code 5 left the flag unset: the next search asks again; a set flag skips the helper.
    lines_.clear();
    EXPECT_TRUE(Run(0));
    EXPECT_EQ(Reports().size(), std::size(cases) + 1);
    EXPECT_EQ(Flag(), 1u);
    lines_.clear();
    EXPECT_TRUE(Run(0));
    EXPECT_EQ(Reports().size(), std::size(cases) + 1);
    EXPECT_THAT(lines_, IsEmpty());
}

TEST_F(WinUsbPreinstallOnWindows, AHelperThatCannotStartIsLoggedAndFails) {
    static const uint8_t kNotAProgram[] = "this is not a program";
    files_.helper32.data = files_.helper64.data = kNotAProgram;
    files_.helper32.size = files_.helper64.size = sizeof kNotAProgram;
    EXPECT_EQ(Run(0), !windows7_);
    EXPECT_EQ(Logged("WinUSB: ShellExecuteEx() failed with error "), windows7_);
    EXPECT_EQ(Flag(), 0u);
    EXPECT_THAT(PrivateDirectories(), IsEmpty());
}

// A flag that is not a 4-byte REG_DWORD (written by hand or by another tool) does not count as set:
// the installation runs and leaves a proper one; any non-zero REG_DWORD does count.
TEST_F(WinUsbPreinstallOnWindows, AFlagOfAnotherTypeOrSizeIsNotTakenAsSet) {
    if (!windows7_)
        GTEST_SKIP() << "the flag is read on Windows 7 only";
    const uint32_t one = 1, two = 2;
    const uint64_t wide = 1;
    const wchar_t text[] = L"1";
    const struct {
        const char* label;
        DWORD type;
        const void* data;
        DWORD size;
        bool taken;
    } cases[] = {{"REG_SZ", REG_SZ, text, sizeof text, false},
                 {"REG_BINARY", REG_BINARY, &one, sizeof one, false},
                 {"REG_QWORD", REG_QWORD, &wide, sizeof wide, false},
                 {"2-byte REG_DWORD", REG_DWORD, &one, 2, false},
                 {"REG_DWORD 2", REG_DWORD, &two, sizeof two, true}};
    size_t starts = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, Utf8ToWString(kTestKey).c_str(), 0, nullptr, 0,
                                  KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, Utf8ToWString(kDriverInstallValueName).c_str(), 0, c.type,
                                 static_cast<const BYTE*>(c.data), c.size),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        EXPECT_TRUE(Run(0));
        if (!c.taken)
            ++starts;
        EXPECT_EQ(Reports().size(), starts);
        EXPECT_EQ(Flag(), c.taken ? 2u : 1u);
    }
}

// %TMP% and %TEMP% as a user may have them: a folder with spaces and non-ASCII letters works; a
// path that names a file fails cleanly before anything is written or started.
TEST_F(WinUsbPreinstallOnWindows, TemporaryFolderWithSpacesAndNonAsciiLettersOrNamingAFile) {
    if (!windows7_)
        GTEST_SKIP() << "the temporary folder is used on Windows 7 only";
    const std::string original = GetTempDirectory();
    const std::wstring folder = Utf8ToWString(original + "qlq Prüf \xe6\xb8\xac\xe8\xa9\xa6");
    const std::wstring file = Utf8ToWString(original + "qlq-temp-is-a-file.txt");
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    CloseHandle(handle);
    const auto useTemp = [](const std::wstring& path) {
        SetEnvironmentVariableW(L"TMP", path.c_str());
        SetEnvironmentVariableW(L"TEMP", path.c_str());
    };

    useTemp(folder);
    EXPECT_TRUE(Run(0));
    EXPECT_EQ(Reports().size(), 1u);
    EXPECT_TRUE(Logged("WinUSB: Calling ShellExecuteEx() with command line: " + WStringToUtf8(folder) +
                       "\\qlq-winusb-"));
    EXPECT_EQ(Flag(), 1u);

    DeleteValue(kTestKey, kDriverInstallValueName);
    lines_.clear();
    useTemp(file);
    EXPECT_FALSE(Run(0));
    EXPECT_EQ(Reports().size(), 1u);
    EXPECT_TRUE(Logged("WinUSB: Failed to create a private temporary directory! GetLastError() = "));
    EXPECT_EQ(Flag(), 0u);

    useTemp(Utf8ToWString(original));
    EXPECT_THAT(PrivateDirectories(), IsEmpty());
    EXPECT_TRUE(RemoveDirectoryW(folder.c_str()));  // empty again: the installation cleaned up
    DeleteFileW(file.c_str());
}

// True when not one more block can be written to the folder.
bool FolderIsFull(const std::wstring& folder) {
    HANDLE file = CreateFileW((folder + L"\\probe").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return true;
    const std::vector<char> block(4096, 'x');
    DWORD written = 0;
    const bool wrote = WriteFile(file, block.data(), static_cast<DWORD>(block.size()), &written, nullptr);
    CloseHandle(file);
    return !wrote || written < block.size();
}

// %TMP% and %TEMP% on a full disk: the default search goes on without the driver, its trace says
// which step failed, and no success is remembered, so that a later search asks again.
TEST_F(WinUsbPreinstallOnWindows, ATemporaryFolderOnAFullDiskFailsTheSearchOnWithoutHangingOrASuccess) {
    if (!windows7_)
        GTEST_SKIP() << "the temporary folder is used on Windows 7 only";
    const char* fullTemp = std::getenv("QLQ_FULL_TEMP");
    if (fullTemp == nullptr)
        GTEST_SKIP() << "QLQ_FULL_TEMP is not set: a full disk needs root to mount a tmpfs "
                        "(tests/win32/with_full_temp)";
    const std::wstring folder = Utf8ToWString(fullTemp);
    ASSERT_TRUE(FolderIsFull(folder));
    const std::string original = GetTempDirectory();
    SetEnvironmentVariableW(L"TMP", folder.c_str());
    SetEnvironmentVariableW(L"TEMP", folder.c_str());
    DeleteValue(kDriverInstallKey, kDriverInstallValueName);

    HBXJ2534Class device(DeviceEnvironment{});
    uint32_t id = 0;
    EXPECT_NE(device.PassThruOpen("", kQuillonQ4, 0, &id), STATUS_NOERROR);
    SetEnvironmentVariableW(L"TMP", Utf8ToWString(original).c_str());
    SetEnvironmentVariableW(L"TEMP", Utf8ToWString(original).c_str());
    for (const std::string& line : lines_)
        if (line.rfind("WinUSB: ", 0) == 0)
            std::printf("  %s\n", line.c_str());

    EXPECT_TRUE(Logged("WinUSB: Preinstalling WinUSB support..."));
    EXPECT_TRUE(Logged("WinUSB: Failed to extract inf file!") ||
                Logged("WinUSB: Failed to extract installdriver file!"));
    EXPECT_FALSE(Logged("WinUSB: Calling ShellExecuteEx()"));
    uint32_t flag = 0;
    EXPECT_NE(system_->ReadDword(kDriverInstallKey, kDriverInstallValueName, &flag).failedCall,
              RegistryCall::kNone);
    // Nothing is left on the full disk but what filled it.
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((folder + L"\\qlq-winusb-*").c_str(), &found);
    EXPECT_EQ(search, INVALID_HANDLE_VALUE);
    if (search != INVALID_HANDLE_VALUE)
        FindClose(search);
}

// The library's own files: the real helper runs (what it achieves under Wine is reported, not
// asserted: Wine has no driver store to speak of), the search goes on, and nothing is left behind.
TEST_F(WinUsbPreinstallOnWindows, TheBuiltInHelperRunsOnceAndReturns) {
    DeleteValue(kDriverInstallKey, kDriverInstallValueName);
    PreinstallWinUsbDriver();
    for (const std::string& line : lines_) std::printf("  %s\n", line.c_str());
    if (windows7_) {
        EXPECT_TRUE(Logged("WinUSB: Preinstalling WinUSB support..."));
        EXPECT_TRUE(Logged("WinUSB: helper installdriver exited with code: 0x"));
    } else {
        EXPECT_THAT(lines_, IsEmpty());
    }
    EXPECT_THAT(PrivateDirectories(), IsEmpty());
    DeleteValue(kDriverInstallKey, kDriverInstallValueName);
}

// A helper that does not exit holds the search up for the bound, not for ever; it is no success, and
// the next search asks again.
TEST_F(WinUsbPreinstallOnWindows, AHelperThatDoesNotExitHoldsTheSearchForTheBoundOnly) {
    SetEnvironmentVariableW(L"QLQ_FAKE_HELPER_SLEEP_MS", L"60000");
    const DWORD start = GetTickCount();
    const bool installed = PreinstallWinUsbSupport(FamilyHardwareIds(), kTestKey, kDriverInstallValueName,
                                                   *system_, files_, 1500);
    const DWORD took = GetTickCount() - start;
    if (!windows7_) {
        EXPECT_TRUE(installed);
        EXPECT_THAT(lines_, IsEmpty());
        return;
    }
    EXPECT_FALSE(installed);
    EXPECT_GE(took, 1400u);
    EXPECT_LT(took, 30000u);
    EXPECT_TRUE(
        Logged("WinUSB: helper installdriver did not exit within 1 s; the search goes on without it."));
    EXPECT_EQ(Flag(), 0u);
    // The hanging helper is ended here, and its directory with it.
    const std::vector<std::string> reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    const size_t pidAt = reports[0].find("|pid=");
    ASSERT_NE(pidAt, std::string::npos) << reports[0];
    const HANDLE helper = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                      std::strtoul(reports[0].c_str() + pidAt + 5, nullptr, 10));
    ASSERT_NE(helper, nullptr);
    TerminateProcess(helper, 1);
    WaitForSingleObject(helper, 10000);
    CloseHandle(helper);
    const std::string helperPath = reports[0].substr(6, reports[0].find('|') - 6);
    const std::string directory = helperPath.substr(0, helperPath.rfind('\\') + 1);
    system_->RemoveFiles(directory,
                         {files_.inf.fileName, files_.helper32.fileName, files_.helper64.fileName});
    EXPECT_THAT(PrivateDirectories(), IsEmpty());
}

// The library's own key and value (literally: other programs and installers read them), and the
// default search asking for the installation: a set flag keeps the search from starting the helper,
// an unset one makes it start it.
TEST_F(WinUsbPreinstallOnWindows, TheDefaultSearchAsksUnlessTheFlagUnderItsOwnNameIsSet) {
    const char kKey[] = "SOFTWARE\\Orvane\\DriverInstall";
    const char kValue[] = "USB_VID_3A5C_PID_0002_PID_0004_PID_F001_PID_F004";
    ASSERT_TRUE(system_->WriteDword(kKey, kValue, 1).failedCall == RegistryCall::kNone);
    auto search = [&] {
        lines_.clear();
        HBXJ2534Class device(DeviceEnvironment{});
        uint32_t id = 0;
        EXPECT_NE(device.PassThruOpen("", kQuillonQ4, 0, &id), STATUS_NOERROR);
        return Logged("WinUSB: Preinstalling WinUSB support...");
    };
    EXPECT_FALSE(search());
    DeleteValue(kKey, kValue);
    EXPECT_EQ(search(), windows7_);
    DeleteValue(kKey, kValue);
    EXPECT_THAT(PrivateDirectories(), IsEmpty());
}

// The real helper's handling of its arguments, started directly (Wine grants the administrator
// rights its manifest requires without asking). What it does in the driver store is Wine's.
TEST(DriverHelper, RefusesCallsWithoutAnInfOrAnIdAndReportsAMissingInf) {
    const std::string helper =
        ProgramDirectory() + (sizeof(void*) == 8 ? "installdriver64.exe" : "installdriver32.exe");
    const auto run = [&](const std::string& arguments) {
        std::wstring commandLine = Utf8ToWString("\"" + helper + "\" " + arguments);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &process))
            return static_cast<DWORD>(0xFFFFFFFF);
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0xFFFFFFFF;
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        return code;
    };
    EXPECT_EQ(run(""), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(run("\"" + ProgramDirectory() + "winusbcompat.inf\""),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(run("\"C:\\no such folder\\winusbcompat.inf\" \"USB\\VID_3A5C&PID_0004\""),
              static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    std::printf("  with the INF and the IDs under Wine: exit code 0x%08lX\n",
                run(HelperParameters(ProgramDirectory() + "winusbcompat.inf", FamilyHardwareIds())));
}

}  // namespace
}  // namespace qlq
