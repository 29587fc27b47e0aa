#include "dataport/winusb_preinstall.h"

#include <atomic>
#include <mutex>

#include "dataport/data_port_log.h"
#include "foundation/recursive_lock.h"

namespace qlq {

namespace {

constexpr uint32_t kErrorNoMoreItems = 259;
constexpr uint32_t kErrorNoSuchDevinst = 0xE000020B;

// Writes one embedded file into `directory`; false after its failure line.
bool ExtractFile(DriverInstallSystem& system, const std::string& directory, const EmbeddedFile& file) {
    switch (system.WriteNewFile(directory + file.fileName, file.data, file.size)) {
        case FileWriteResult::kWritten:
            return true;
        case FileWriteResult::kOpenFailed:
            DataPortLog("WinUSB: Failed to open %s output file!", file.logName);
            return false;
        case FileWriteResult::kWriteFailed:
            DataPortLog("WinUSB: Failed to write %s output file!", file.logName);
            return false;
    }
    return false;
}

// Starts the helper and reads its verdict; true when the driver is installed.
bool RunHelper(DriverInstallSystem& system, const std::string& helperPath, const std::string& parameters,
               uint32_t waitMs) {
    DataPortLog("WinUSB: Calling ShellExecuteEx() with command line: %s %s", helperPath.c_str(),
                parameters.c_str());
    const ElevatedRun run = system.RunElevated(helperPath, parameters, waitMs);
    if (!run.started) {
        DataPortLog("WinUSB: ShellExecuteEx() failed with error %u! GetLastError() = %u", run.instApp,
                    run.lastError);
        return false;
    }
    if (run.timedOut) {
        DataPortLog("WinUSB: helper installdriver did not exit within %u s; the search goes on without it.",
                    waitMs / 1000);
        return false;
    }
    if (!run.exitCodeRead) {
        DataPortLog("WinUSB: Failed to get helper installdriver exit code! GetLastError() = %u",
                    run.lastError);
        return false;
    }
    DataPortLog("WinUSB: helper installdriver exited with code: 0x%08X", run.exitCode);
    uint32_t exitCode = run.exitCode;
    // The INF is in the driver store in both cases: the present device already has this driver,
    // or no device is plugged in and Windows binds the driver when one is.
    if (exitCode == kErrorNoMoreItems) {
        DataPortLog("WinUSB: helper installdriver succeeded with ERROR_NO_MORE_ITEMS!");
        exitCode = 0;
    } else if (exitCode == kErrorNoSuchDevinst) {
        DataPortLog("WinUSB: helper installdriver succeeded with ERROR_NO_SUCH_DEVINST!");
        exitCode = 0;
    }
    if (exitCode != 0) {
        DataPortLog("WinUSB: helper installdriver failed!");
        return false;
    }
    DataPortLog("WinUSB: helper installdriver success!");
    DataPortLog("WinUSB: Successfully updated winusbcompat.inf!");
    return true;
}

// The installation as one attempt: registry flag, files, helper.
bool RunInstallation(const std::vector<std::string>& hardwareIds, const std::string& key,
                     const std::string& valueName, DriverInstallSystem& system, const DriverFiles& files,
                     uint32_t helperWaitMs) {
    if (ReadRegistryFlag(system, key, valueName) != 0)
        return true;
    DataPortLog("WinUSB: Preinstalling WinUSB support...");

    // A directory of its own: nobody else can swap the helper between writing and running it.
    uint32_t error = 0;
    const std::optional<std::string> directory = system.CreatePrivateDirectory(&error);
    if (!directory) {
        DataPortLog("WinUSB: Failed to create a private temporary directory! GetLastError() = %u", error);
        DataPortLog("WinUSB: Failed to extract inf file!");
        return false;
    }
    const EmbeddedFile& helper = system.Is64BitWindows() ? files.helper64 : files.helper32;
    bool installed = false;
    if (!ExtractFile(system, *directory, files.inf)) {
        DataPortLog("WinUSB: Failed to extract inf file!");
    } else if (!ExtractFile(system, *directory, helper)) {
        DataPortLog("WinUSB: Failed to extract installdriver file!");
    } else {
        installed = RunHelper(system, *directory + helper.fileName,
                              HelperParameters(*directory + files.inf.fileName, hardwareIds), helperWaitMs);
    }
    // The helper has ended and the INF is in the driver store; a helper still running keeps what it
    // has open, and the rest goes.
    system.RemoveFiles(*directory, {files.inf.fileName, helper.fileName});
    if (installed)
        WriteRegistryFlag(system, key, valueName, 1);
    return installed;
}

// Searches on several threads at once must not each raise an elevation prompt: one attempt runs at
// a time, and a search that arrived while another attempt was under way takes that outcome.
struct SharedAttempt {
    PRecursiveLock mutex;
    std::atomic<uint64_t> finished{0};
    bool lastOutcome = false;  // guarded by mutex
};

SharedAttempt& TheSharedAttempt() {
    static SharedAttempt attempt;
    return attempt;
}

}  // namespace

const char kDriverInstallKey[] = "SOFTWARE\\Orvane\\DriverInstall";
const char kDriverInstallValueName[] = "USB_VID_3A5C_PID_0002_PID_0004_PID_F001_PID_F004";

const std::vector<std::string>& FamilyHardwareIds() {
    static const std::vector<std::string> ids = {"USB\\VID_3A5C&PID_0002&MI_01", "USB\\VID_3A5C&PID_0004",
                                                 "USB\\VID_3A5C&PID_F001&MI_01", "USB\\VID_3A5C&PID_F004"};
    return ids;
}

bool NeedsWinUsbPreinstall(const WindowsVersion& version) {
    return version.major == 6 && version.minor < 2;
}

std::string HelperParameters(const std::string& infPath, const std::vector<std::string>& hardwareIds) {
    std::string parameters = "\"" + infPath + "\"";
    for (const std::string& id : hardwareIds) parameters += " \"" + id + "\"";
    return parameters;
}

uint32_t ReadRegistryFlag(DriverInstallSystem& system, const std::string& key, const std::string& valueName) {
    uint32_t value = 0;
    const RegistryResult result = system.ReadDword(key, valueName, &value);
    if (result.failedCall == RegistryCall::kOpen) {
        DataPortLog("WinUSB: RegOpenKeyEx(HKEY_CURRENT_USER, %s) failed with error %u!", key.c_str(),
                    result.error);
        return 0;
    }
    if (result.failedCall != RegistryCall::kNone) {
        DataPortLog("WinUSB: RegQueryValueEx(HKEY_CURRENT_USER, %s, %s) failed with error %u!", key.c_str(),
                    valueName.c_str(), result.error);
        return 0;
    }
    return value;
}

bool WriteRegistryFlag(DriverInstallSystem& system, const std::string& key, const std::string& valueName,
                       uint32_t value) {
    const RegistryResult result = system.WriteDword(key, valueName, value);
    if (result.failedCall == RegistryCall::kCreate) {
        DataPortLog("WinUSB: RegCreateKeyEx(HKEY_CURRENT_USER, %s) failed with error %u!", key.c_str(),
                    result.error);
        return false;
    }
    if (result.failedCall != RegistryCall::kNone) {
        DataPortLog("WinUSB: RegSetValueEx(HKEY_CURRENT_USER, %s, %s) failed with error %u!", key.c_str(),
                    valueName.c_str(), result.error);
        return false;
    }
    return true;
}

bool PreinstallWinUsbSupport(const std::vector<std::string>& hardwareIds, const std::string& key,
                             const std::string& valueName, DriverInstallSystem& system,
                             const DriverFiles& files, uint32_t helperWaitMs) {
    const std::optional<WindowsVersion> version = system.Version();
    if (!version || !NeedsWinUsbPreinstall(*version))
        return true;
    SharedAttempt& attempt = TheSharedAttempt();
    const uint64_t arrived = attempt.finished.load();
    std::lock_guard<PRecursiveLock> lock(attempt.mutex);
    if (attempt.finished.load() != arrived)
        return attempt.lastOutcome;
    attempt.lastOutcome = RunInstallation(hardwareIds, key, valueName, system, files, helperWaitMs);
    attempt.finished.fetch_add(1);
    return attempt.lastOutcome;
}

}  // namespace qlq
