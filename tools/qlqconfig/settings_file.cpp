/*
 * Locates the settings and trace files and moves settings text between disk and memory. Paths are
 * UTF-8 strings at the interface and become filesystem paths only inside, through PathOf and
 * Utf8Of. ReadSettingsText refuses files that could not be written back whole, and
 * WriteSettingsText replaces a file by way of a new one beside it, so an edit should read, change
 * the text and write in that order.
 */
#include "settings_file.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "api/platform/user_settings.h"
#include "foundation/time_text.h"
#include "support_file.h"
#include "trace/trace_config.h"

namespace qlq::config {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMaxSettingsBytes = 1 << 20;

fs::path PathOf(const std::string& utf8) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return fs::u8path(utf8);
#pragma GCC diagnostic pop
}

std::string Utf8Of(const fs::path& path) {
    // u8string returns a different string type from C++20 on; copying by iterators works with
    // either.
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

std::string UserSettingsFile() {
    return platform::UserSettingsPath(GetEnvironment);
}
std::string TraceFolder() {
    return GetTempDirectory();
}
std::string TraceIniFile() {
    return TraceIniPath(TraceFolder());
}

// Newest first. The folder must end with its separator, because names are appended to it directly.
std::vector<std::string> ListTraceFiles(const std::string& folder) {
    struct Found {
        std::string path;
        fs::file_time_type written;
    };
    std::vector<Found> found;
    std::error_code error;
    // The error_code forms do not throw for a missing or unreadable folder; the loop just ends
    // with what it has found.
    for (fs::directory_iterator it(PathOf(folder), error), end; !error && it != end; it.increment(error)) {
        const std::string name = Utf8Of(it->path().filename());
        // Eleven characters of prefix, three of any kind and then ".tr" make 17, as in
        // "OVJ2534DLL_001.tr".
        const bool traceName =
            name.size() == 17 && name.rfind("OVJ2534DLL_", 0) == 0 && name.compare(14, 3, ".tr") == 0;
        std::error_code fileError;
        if (traceName && it->is_regular_file(fileError))
            found.push_back({folder + name, it->last_write_time(fileError)});
    }
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return a.written > b.written; });
    std::vector<std::string> paths;
    for (const Found& f : found) paths.push_back(f.path);
    return paths;
}

// Compares the files themselves, so two spellings of one path are equal; a path that does not
// exist gives false.
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return fs::equivalent(PathOf(a), PathOf(b), error) && !error;
}

bool ReadSettingsText(const std::string& path, std::string* text, std::string* error) {
    text->clear();
    // A missing file counts as empty settings, so a first edit can create it. On failure the text
    // stays empty too.
    if (!FileExists(path))
        return true;
    std::vector<uint8_t> bytes;
    bool cut = false;
    if (!ReadFileBytes(path, kMaxSettingsBytes, &bytes, &cut, error))
        return false;
    // Writing back what was read of a longer file would cut off the rest of it.
    if (cut) {
        *error = "it is larger than " + std::to_string(kMaxSettingsBytes >> 20) + " MiB and is left as it is";
        return false;
    }
    // A UTF-16 file (Notepad's "Unicode") is not read by the library, and an edit in single bytes
    // would garble it.
    if (std::find(bytes.begin(), bytes.end(), 0) != bytes.end()) {
        *error = "it is not plain text (saved as UTF-16?) and is left as it is; save it as UTF-8 or ANSI";
        return false;
    }
    text->assign(bytes.begin(), bytes.end());
    return true;
}

bool WriteSettingsText(const std::string& path, const std::string& text, std::string* error) {
    if (path.empty()) {
        *error = "the settings folder is unknown";
        return false;
    }
    std::error_code failure;
    const fs::path target = PathOf(path);
    if (target.has_parent_path())
        fs::create_directories(target.parent_path(), failure);
    if (failure) {
        *error = "cannot create " + Utf8Of(target.parent_path()) + ": " + failure.message();
        return false;
    }
    // The new text is written in full beside the target, in the same folder, so the old file stays
    // intact until the rename replaces it.
    const std::string fresh = path + ".new";
    if (!WriteFileBytes(fresh, std::vector<uint8_t>(text.begin(), text.end()), error))
        return false;
    fs::rename(PathOf(fresh), target, failure);
    if (failure) {
        *error = "cannot replace " + path + ": " + failure.message();
        // Reuses the error code, so the message above has to be built first.
        fs::remove(PathOf(fresh), failure);
        return false;
    }
    return true;
}

}  // namespace qlq::config
