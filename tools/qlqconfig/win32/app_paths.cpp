#include "app_paths.h"

#include <windows.h>
// after windows.h, which they need
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>

#include "api/platform/user_settings.h"
#include "api/trace_config.h"
#include "common/pass_thru_driver.h"
#include "common/platform/installed_drivers.h"
#include "foundation/platform/system_error.h"
#include "foundation/time_text.h"
#include "support_file.h"
#include "ui.h"

namespace qlq::config {
namespace {

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// Creates `folder` and the folders above it as needed.
bool CreateFolders(const std::string& folder) {
    if (folder.empty() || GetFileAttributesW(Wide(folder).c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;
    const std::string parent = FolderOf(folder);
    if (parent != folder && !CreateFolders(parent))
        return false;
    return CreateDirectoryW(Wide(folder).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

}  // namespace

std::string ProgramFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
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
    const std::string beside = ProgramFolder() + QLQ_LIBRARY_FILE_NAME;
    if (FileExists(beside))
        return {beside, "beside the program, no J2534 entry found"};
    return {"", "no J2534 entry (" + error + ") and no " QLQ_LIBRARY_FILE_NAME " beside the program"};
}

std::string UserSettingsFile() {
    return platform::UserSettingsPath(GetEnvironment);
}

std::string ApplicationSettingsFile() {
    const std::string settings = UserSettingsFile();
    return settings.empty() ? "" : FolderOf(settings) + "\\qlqconfig.ini";
}

std::string TraceFolder() {
    return GetTempDirectory();
}
std::string TraceIniFile() {
    return TraceIniPath(TraceFolder());
}

std::vector<std::string> ListTraceFiles(const std::string& folder) {
    struct Found {
        std::string path;
        FILETIME written;
    };
    std::vector<Found> found;
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(Wide(folder + "OVJ2534DLL_*.tr").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE)
        return {};
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            found.push_back({folder + Utf8(data.cFileName), data.ftLastWriteTime});
    } while (FindNextFileW(search, &data));
    FindClose(search);
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return CompareFileTime(&a.written, &b.written) > 0; });
    std::vector<std::string> paths;
    for (const Found& f : found) paths.push_back(f.path);
    return paths;
}

bool ReadSettingsText(const std::string& path, std::string* text, std::string* error) {
    text->clear();
    if (!FileExists(path))
        return true;
    std::vector<uint8_t> bytes;
    bool cut = false;
    if (!ReadFileBytes(path, 1 << 20, &bytes, &cut, error))
        return false;
    text->assign(bytes.begin(), bytes.end());
    return true;
}

bool WriteSettingsText(const std::string& path, const std::string& text, std::string* error) {
    if (path.empty()) {
        *error = "the settings folder is unknown (APPDATA is not set)";
        return false;
    }
    if (!CreateFolders(FolderOf(path))) {
        *error = "cannot create " + FolderOf(path) + ": " + platform::SystemErrorText(GetLastError());
        return false;
    }
    const std::string fresh = path + ".new";
    if (!WriteFileBytes(fresh, std::vector<uint8_t>(text.begin(), text.end()), error))
        return false;
    if (!MoveFileExW(Wide(fresh).c_str(), Wide(path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        *error = "cannot replace " + path + ": " + platform::SystemErrorText(GetLastError());
        DeleteFileW(Wide(fresh).c_str());
        return false;
    }
    return true;
}

void OpenFolder(const std::string& folder) {
    ShellExecuteW(nullptr, L"open", Wide(folder).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

std::string DocumentsFolder() {
    wchar_t path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, path)))
        return "";
    return Utf8(path) + "\\";
}

}  // namespace qlq::config
