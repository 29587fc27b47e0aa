#include "foundation/platform/environment.h"

#include <windows.h>

#include <vector>

#include "foundation/format.h"
#include "foundation/wide_string.h"

namespace qlq::platform {

std::optional<std::string> ReadEnvironmentVariable(const std::string& name) {
    if (name.empty())
        return std::nullopt;
    const std::wstring wideName = Utf8ToWString(name);
    std::vector<wchar_t> value(256);
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), DWORD(value.size()));
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND)
                return std::nullopt;
            return std::string();
        }
        // A value that did not fit reports the room it needs, terminator included.
        if (length < value.size())
            return WStringToUtf8(std::wstring_view(value.data(), length));
        value.resize(length);
    }
}

std::string TempPath() {
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, path);
    // A length above MAX_PATH is the room needed rather than the characters written, so the buffer
    // holds no usable path.
    if (length == 0 || length > MAX_PATH)
        return std::string();
    return WStringToUtf8(std::wstring_view(path, length));
}

char PathSeparator() {
    return '\\';
}

namespace {

bool RunsUnderWow64() {
    using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel)
        return false;
    auto isWow64 =
        reinterpret_cast<IsWow64ProcessFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process")));
    BOOL wow64 = FALSE;
    return isWow64 && isWow64(GetCurrentProcess(), &wow64) && wow64;
}

}  // namespace

uint32_t CurrentProcessId() {
    return GetCurrentProcessId();
}

std::string OsDescription() {
    static const char* const kPlatforms[] = {"Win32s", "Windows 9x", "Windows NT", "Windows CE"};
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
    if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info)))
        return "Windows (unknown)";
    std::string text = info.dwPlatformId < 4 ? kPlatforms[info.dwPlatformId] : "Windows (unknown)";
    info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXW);
    if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info)))
        return text;
    text += Format(" %d.%d", int(info.dwMajorVersion), int(info.dwMinorVersion));
    const DWORD build = info.dwMajorVersion <= 4 ? (info.dwBuildNumber & 0xFFFF) : info.dwBuildNumber;
    std::string details = Format("Build %d", int(build));
    const std::string servicePack = WStringToUtf8(info.szCSDVersion);
    if (!servicePack.empty())
        details += ", " + servicePack;
    if (RunsUnderWow64())
        details += ", 64-bit";
    return text + " (" + details + ")";
}

}  // namespace qlq::platform
