#include "common/platform/installed_drivers.h"

#include <windows.h>

#include <vector>

namespace qlq {
namespace {

const wchar_t kDriversKey[] = L"SOFTWARE\\PassThruSupport.04.04";
const char kDriversKeyText[] = "HKLM\\SOFTWARE\\PassThruSupport.04.04";

std::string Narrow(const std::wstring& text) {
    if (text.empty())
        return "";
    const int count = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                          nullptr, nullptr);
    std::string narrow(static_cast<size_t>(count > 0 ? count : 0), '\0');
    if (count > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &narrow[0], count,
                            nullptr, nullptr);
    return narrow;
}

struct RegistryView {
    REGSAM flag;
    const char* name;
};

// The views a program of this bitness sees, its own first. A 32-bit program on a 32-bit system has
// one; the flags would then name the same keys twice.
std::vector<RegistryView> Views(bool* ownIs64) {
    BOOL wow64 = FALSE;
    const bool program64 = sizeof(void*) == 8;
    const bool system64 = program64 || (IsWow64Process(GetCurrentProcess(), &wow64) && wow64);
    *ownIs64 = program64;
    if (!system64)
        return {{0, "32-bit"}};
    if (program64)
        return {{KEY_WOW64_64KEY, "64-bit"}, {KEY_WOW64_32KEY, "32-bit"}};
    return {{KEY_WOW64_32KEY, "32-bit"}, {KEY_WOW64_64KEY, "64-bit"}};
}

// A REG_SZ (or REG_EXPAND_SZ, expanded) value; false when absent or of another type.
bool ReadText(HKEY key, const wchar_t* name, std::string& out) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || size > 65536)
        return false;
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) !=
        ERROR_SUCCESS)
        return false;
    std::wstring text(buffer.data());
    if (type == REG_EXPAND_SZ) {
        const DWORD needed = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
        std::vector<wchar_t> expanded(needed + 1, L'\0');
        if (needed > 0 && ExpandEnvironmentStringsW(text.c_str(), expanded.data(), needed) <= needed)
            text = expanded.data();
    }
    out = Narrow(text);
    return true;
}

bool ReadFlag(HKEY key, const std::string& name) {
    const std::wstring wide(name.begin(), name.end());
    DWORD type = 0, value = 0, size = sizeof value;
    return RegQueryValueExW(key, wide.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
               ERROR_SUCCESS &&
           type == REG_DWORD && value != 0;
}

PassThruDriver ReadEntry(HKEY drivers, const std::wstring& keyName, const RegistryView& view) {
    PassThruDriver driver;
    driver.id = Narrow(keyName);
    driver.source = std::string(kDriversKeyText) + "\\" + driver.id + " (" + view.name + " view)";
    HKEY key = nullptr;
    if (RegOpenKeyExW(drivers, keyName.c_str(), 0, KEY_READ | view.flag, &key) != ERROR_SUCCESS) {
        driver.problem = "the key cannot be opened";
        return driver;
    }
    ReadText(key, L"Name", driver.name);
    ReadText(key, L"Vendor", driver.vendor);
    ReadText(key, L"ConfigApplication", driver.configApplication);
    if (!ReadText(key, L"FunctionLibrary", driver.library) || driver.library.empty())
        driver.problem = "it has no FunctionLibrary text";
    else if (driver.name.empty())
        driver.problem = "it has no Name text";
    for (const std::string& protocol : PassThruProtocolNames())
        if (ReadFlag(key, protocol))
            driver.protocols.push_back(protocol);
    RegCloseKey(key);
    return driver;
}

}  // namespace

std::vector<std::string> DriverSearchPlaces(const std::string&) {
    bool own64 = false;
    std::vector<std::string> places;
    for (const RegistryView& view : Views(&own64))
        places.push_back(std::string(kDriversKeyText) + " (" + view.name + " view)");
    return places;
}

std::vector<PassThruDriver> ListInstalledDrivers(const std::string&) {
    std::vector<PassThruDriver> drivers;
    bool own64 = false;
    const std::vector<RegistryView> views = Views(&own64);
    for (const RegistryView& view : views) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDriversKey, 0, KEY_READ | view.flag, &key) != ERROR_SUCCESS)
            continue;
        for (DWORD index = 0;; ++index) {
            wchar_t name[256];
            DWORD length = sizeof name / sizeof name[0];
            const LONG result = RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
            if (result == ERROR_MORE_DATA)
                continue;  // longer than any key name may be; not an entry
            if (result != ERROR_SUCCESS)
                break;
            PassThruDriver driver = ReadEntry(key, std::wstring(name, length), view);
            // The first view is this program's own; libraries of the other one it cannot load.
            driver.loadable = &view == &views.front();
            drivers.push_back(driver);
        }
        RegCloseKey(key);
    }
    return drivers;
}

std::string UserDescriptorPath(const std::string&, std::string* error) {
    *error =
        "on Windows the installer registers the driver under HKLM\\SOFTWARE\\PassThruSupport.04.04 for "
        "every user; there is nothing to register per user";
    return "";
}

bool WriteUserDescriptor(const std::string&, const std::string&, std::string* error) {
    *error = "user descriptor files are not used on Windows";
    return false;
}

bool RemoveUserDescriptor(const std::string&, bool* removed, std::string* error) {
    *removed = false;
    *error = "user descriptor files are not used on Windows";
    return false;
}

std::string AbsoluteFilePath(const std::string& path) {
    std::wstring wide(path.size(), L'\0');
    const int count = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), &wide[0],
                                          static_cast<int>(wide.size()));
    if (count <= 0)
        return "";
    wide.resize(static_cast<size_t>(count));
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return "";
    std::vector<wchar_t> full(needed + 1, L'\0');
    if (GetFullPathNameW(wide.c_str(), needed + 1, full.data(), nullptr) == 0)
        return "";
    const DWORD attributes = GetFileAttributesW(full.data());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return "";
    return Narrow(full.data());
}

}  // namespace qlq
