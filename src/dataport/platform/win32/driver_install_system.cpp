#include "dataport/platform/win32/driver_install_system.h"

#include <objbase.h>
#include <sddl.h>
#include <shellapi.h>
#include <windows.h>

#include <vector>

#include "foundation/format.h"
#include "foundation/time_text.h"
#include "foundation/wide_string.h"

namespace qlq {

namespace {

bool RunsUnderWow64() {
    using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto isWow64 = kernel ? reinterpret_cast<IsWow64ProcessFn>(
                                reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process")))
                          : nullptr;
    BOOL wow64 = FALSE;
    return isWow64 && isWow64(GetCurrentProcess(), &wow64) && wow64;
}

// "S-1-5-21-..." of the user this process runs as; empty when it cannot be read.
std::wstring CurrentUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return L"";
    std::wstring sidText;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    wchar_t* text = nullptr;
    if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        sidText = text;
        LocalFree(text);
    }
    CloseHandle(token);
    return sidText;
}

class Win32DriverInstallSystem final : public DriverInstallSystem {
  public:
    std::optional<WindowsVersion> Version() override {
        OSVERSIONINFOEXW info{};
        info.dwOSVersionInfoSize = sizeof info;
        if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info)))
            return std::nullopt;
        return WindowsVersion{info.dwMajorVersion, info.dwMinorVersion};
    }

    // The 64-bit library runs only on 64-bit Windows, where IsWow64Process says no.
    bool Is64BitWindows() override { return sizeof(void*) == 8 || RunsUnderWow64(); }

    RegistryResult ReadDword(const std::string& key, const std::string& name, uint32_t* value) override {
        HKEY handle = nullptr;
        LONG status =
            RegOpenKeyExW(HKEY_CURRENT_USER, Utf8ToWString(key).c_str(), 0, KEY_QUERY_VALUE, &handle);
        if (status != ERROR_SUCCESS)
            return {RegistryCall::kOpen, static_cast<uint32_t>(status)};
        DWORD type = 0, data = 0, size = sizeof data;
        status = RegQueryValueExW(handle, Utf8ToWString(name).c_str(), nullptr, &type,
                                  reinterpret_cast<BYTE*>(&data), &size);
        RegCloseKey(handle);
        if (status == ERROR_SUCCESS && (type != REG_DWORD || size != sizeof data))
            status = ERROR_INVALID_DATATYPE;
        if (status != ERROR_SUCCESS)
            return {RegistryCall::kQuery, static_cast<uint32_t>(status)};
        *value = data;
        return {};
    }

    RegistryResult WriteDword(const std::string& key, const std::string& name, uint32_t value) override {
        HKEY handle = nullptr;
        LONG status = RegCreateKeyExW(HKEY_CURRENT_USER, Utf8ToWString(key).c_str(), 0, nullptr,
                                      REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &handle, nullptr);
        if (status != ERROR_SUCCESS)
            return {RegistryCall::kCreate, static_cast<uint32_t>(status)};
        const DWORD data = value;
        status = RegSetValueExW(handle, Utf8ToWString(name).c_str(), 0, REG_DWORD,
                                reinterpret_cast<const BYTE*>(&data), sizeof data);
        RegCloseKey(handle);
        if (status != ERROR_SUCCESS)
            return {RegistryCall::kSet, static_cast<uint32_t>(status)};
        return {};
    }

    // Full control for the user, the system and the administrators only, not inherited from the
    // temporary directory: another user can neither plant nor replace a file in it.
    std::optional<std::string> CreatePrivateDirectory(uint32_t* error) override {
        const std::wstring sid = CurrentUserSid();
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (sid.empty() || !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                               (L"D:P(A;OICI;FA;;;" + sid + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)").c_str(),
                               SDDL_REVISION_1, &descriptor, nullptr)) {
            *error = GetLastError();
            return std::nullopt;
        }
        SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
        const std::string temp = GetTempDirectory();
        std::optional<std::string> created;
        DWORD seed = GetTickCount() ^ (GetCurrentProcessId() << 16);
        for (int attempt = 0; attempt < 100 && !created; ++attempt, seed = seed * 1103515245u + 12345u) {
            const std::string path = temp + Format("qlq-winusb-%08lX", static_cast<unsigned long>(seed));
            if (CreateDirectoryW(Utf8ToWString(path).c_str(), &attributes))
                created = path + "\\";
            else if ((*error = GetLastError()) != ERROR_ALREADY_EXISTS)
                break;
        }
        LocalFree(descriptor);
        return created;
    }

    FileWriteResult WriteNewFile(const std::string& path, const uint8_t* data, size_t size) override {
        HANDLE file = CreateFileW(Utf8ToWString(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return FileWriteResult::kOpenFailed;
        DWORD written = 0;
        const bool complete =
            ::WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
        const bool closed = CloseHandle(file);
        return complete && closed ? FileWriteResult::kWritten : FileWriteResult::kWriteFailed;
    }

    void RemoveFiles(const std::string& directory, const std::vector<std::string>& fileNames) override {
        for (const std::string& name : fileNames) DeleteFileW(Utf8ToWString(directory + name).c_str());
        RemoveDirectoryW(Utf8ToWString(directory).c_str());
    }

    ElevatedRun RunElevated(const std::string& program, const std::string& parameters,
                            uint32_t waitMs) override {
        // The shell may hand the verb to COM components, which need an apartment on this thread.
        const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        const std::wstring file = Utf8ToWString(program);
        const std::wstring arguments = Utf8ToWString(parameters);
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = SEE_MASK_NOCLOSEPROCESS;
        info.lpVerb = L"runas";
        info.lpFile = file.c_str();
        info.lpParameters = arguments.c_str();
        info.nShow = SW_SHOWNORMAL;
        ElevatedRun run;
        if (!ShellExecuteExW(&info) || !info.hProcess) {
            run.lastError = GetLastError();
            run.instApp = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info.hInstApp));
        } else {
            run.started = true;
            // Read only once the process has ended: a running one reads as 259 (STILL_ACTIVE),
            // which is also the helper's ERROR_NO_MORE_ITEMS success.
            DWORD exitCode = 0;
            const DWORD waited = WaitForSingleObject(info.hProcess, waitMs);
            run.timedOut = waited == WAIT_TIMEOUT;
            run.exitCodeRead = waited == WAIT_OBJECT_0 && GetExitCodeProcess(info.hProcess, &exitCode);
            run.exitCode = exitCode;
            if (!run.exitCodeRead)
                run.lastError = GetLastError();
            CloseHandle(info.hProcess);
        }
        if (SUCCEEDED(com))
            CoUninitialize();
        return run;
    }
};

}  // namespace

std::unique_ptr<DriverInstallSystem> MakeWin32DriverInstallSystem() {
    return std::make_unique<Win32DriverInstallSystem>();
}

}  // namespace qlq
