#pragma once
// The one-time WinUSB driver installation on the Windows versions that do not bind WinUSB to the
// device by themselves (6.0 and 6.1): the driver files are written to a fresh private directory and
// the helper program is run elevated with the INF and the device family's hardware IDs. Success is
// remembered in a REG_DWORD under HKEY_CURRENT_USER, so the user is asked for elevation only until
// the installation has worked once. Every step and failure is a "WinUSB: " line in the data port log.
//
// The sequence is operating-system free: the system calls are behind DriverInstallSystem.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qlq {

struct WindowsVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
};

// Only Vista and 7 need the installation; later versions bind WinUSB through the compatible ID
// themselves and earlier ones have no WinUSB.
bool NeedsWinUsbPreinstall(const WindowsVersion& version);

// The helper's parameters: the INF path, then each hardware ID in list order, each in double quotes
// and separated by one space.
std::string HelperParameters(const std::string& infPath, const std::vector<std::string>& hardwareIds);

// One file carried inside the library and written out byte for byte.
struct EmbeddedFile {
    const char* fileName = nullptr;  // "winusbcompat.inf", "installdriver32.exe", ...
    const char* logName = nullptr;   // its name in the failure lines: "inf", "installdriver32", ...
    const uint8_t* data = nullptr;
    size_t size = 0;
};

struct DriverFiles {
    EmbeddedFile inf;
    EmbeddedFile helper32;  // for 32-bit Windows
    EmbeddedFile helper64;  // for 64-bit Windows, whatever the bitness of the calling process
};

enum class RegistryCall { kNone, kOpen, kQuery, kCreate, kSet };

// Outcome of one registry access: the call that failed (kNone on success) and its error code.
struct RegistryResult {
    RegistryCall failedCall = RegistryCall::kNone;
    uint32_t error = 0;
};

enum class FileWriteResult { kWritten, kOpenFailed, kWriteFailed };

// Outcome of starting the helper elevated and waiting for it.
struct ElevatedRun {
    bool started = false;    // ShellExecuteExW succeeded and gave a process handle
    uint32_t instApp = 0;    // the record's instance result, when not started
    uint32_t lastError = 0;  // GetLastError when not started, or when the exit code was not read
    bool exitCodeRead = false;
    uint32_t exitCode = 0;
    bool timedOut = false;  // still running when the wait ended; its exit code is unknown
};

// The operating system as the installation uses it. Paths are UTF-8.
class DriverInstallSystem {
  public:
    virtual ~DriverInstallSystem() = default;

    // The running Windows version; nullopt when it cannot be read.
    virtual std::optional<WindowsVersion> Version() = 0;
    // True on 64-bit Windows, also for a 32-bit process under WOW64.
    virtual bool Is64BitWindows() = 0;

    // The REG_DWORD `name` under HKEY_CURRENT_USER\`key`.
    virtual RegistryResult ReadDword(const std::string& key, const std::string& name, uint32_t* value) = 0;
    // Creates the key as needed and sets the REG_DWORD.
    virtual RegistryResult WriteDword(const std::string& key, const std::string& name, uint32_t value) = 0;

    // Creates a new, empty directory in the temporary directory that no other user can write to
    // and returns its path with a trailing separator; nullopt (and the error) when it cannot.
    virtual std::optional<std::string> CreatePrivateDirectory(uint32_t* error) = 0;
    // Creates the file (it must not exist yet) and writes all bytes.
    virtual FileWriteResult WriteNewFile(const std::string& path, const uint8_t* data, size_t size) = 0;
    // Removes the files the installation wrote, then the directory (both may be missing).
    virtual void RemoveFiles(const std::string& directory, const std::vector<std::string>& fileNames) = 0;

    // Starts `program` with `parameters` through the elevation prompt and waits up to waitMs for it
    // to end (a program still running then is left to run).
    virtual ElevatedRun RunElevated(const std::string& program, const std::string& parameters,
                                    uint32_t waitMs) = 0;
};

// The REG_DWORD, 0 when it cannot be read (logged).
uint32_t ReadRegistryFlag(DriverInstallSystem& system, const std::string& key, const std::string& valueName);
// True when written (a failure is logged).
bool WriteRegistryFlag(DriverInstallSystem& system, const std::string& key, const std::string& valueName,
                       uint32_t value);

// How long the installation waits for the helper: far longer than an installation takes, so that a
// helper that hangs holds the search up for this long and no longer.
constexpr uint32_t kHelperExitWaitMs = 120000;

// True when nothing had to be done or the helper succeeded; false on any failure (logged), a helper
// still running after helperWaitMs among them.
// Calls from several threads run one attempt at a time; a call that arrives while an attempt is
// under way waits for it and returns its outcome instead of asking for elevation once more.
bool PreinstallWinUsbSupport(const std::vector<std::string>& hardwareIds, const std::string& key,
                             const std::string& valueName, DriverInstallSystem& system,
                             const DriverFiles& files, uint32_t helperWaitMs = kHelperExitWaitMs);

// What the library passes for its own device family.
const std::vector<std::string>& FamilyHardwareIds();
extern const char kDriverInstallKey[];        // under HKEY_CURRENT_USER
extern const char kDriverInstallValueName[];  // REG_DWORD, 1 once installed

}  // namespace qlq
