/*
 * Finds the library, the program's own folder and the user's folders, and opens a folder in the
 * shell. Paths are UTF-8 strings here and become wide only at the Windows calls.
 */
#include "app_paths.h"

#include <windows.h>
// after windows.h, which they need
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>

#include "common/pass_thru_driver.h"
#include "common/platform/installed_drivers.h"
#include "foundation/time_text.h"
#include "settings_file.h"
#include "ui.h"

namespace qlq::config {
namespace {

// Drops the separator itself, so callers append their own backslash.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

}  // namespace

std::string ProgramFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A result equal to the buffer size means the path was truncated. The buffer then doubles,
        // from 260 to 520 characters and on, until the path fits.
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return FolderOf(Utf8(path)) + "\\";
}

LibraryLocation LocateLibrary() {
    const std::vector<PassThruDriver> drivers = ListInstalledDrivers(ProgramFolder());
    std::string error;
    if (const PassThruDriver* entry = FindDriver(drivers, kDriverEntryName, &error))
        return {entry->library, "the J2534 entry " + entry->source};
    // Reached only when FindDriver returns null; its error text then goes into the reason given
    // below.
    const std::string beside = ProgramFolder() + QLQ_LIBRARY_FILE_NAME;
    if (FileExists(beside))
        return {beside, "beside the program, no J2534 entry found"};
    return {"", "no J2534 entry (" + error + ") and no " QLQ_LIBRARY_FILE_NAME " beside the program"};
}

std::string ApplicationSettingsFile() {
    const std::string settings = UserSettingsFile();
    return settings.empty() ? "" : FolderOf(settings) + "\\qlqconfig.ini";
}

void OpenFolder(const std::string& folder) {
    ShellExecuteW(nullptr, L"open", Wide(folder).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

std::string DocumentsFolder() {
    // SHGetFolderPathW takes no buffer size and expects room for MAX_PATH characters.
    wchar_t path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, path)))
        return "";
    return Utf8(path) + "\\";
}

}  // namespace qlq::config
