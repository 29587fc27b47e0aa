#include "foundation/platform/file_system.h"

#include <io.h>
#include <stdlib.h>
#include <windows.h>

#include "foundation/wide_string.h"

namespace qlq::platform {

void NoteStreamFailure() {
    KeepFileError(static_cast<uint32_t>(_doserrno));
}

namespace {

// Keeps the system's code behind the C run-time's latest failure; `result` passes through.
template <typename Result>
Result RuntimeFailed(Result result) {
    NoteStreamFailure();
    return result;
}

}  // namespace

FileStatusResult QueryFileStatus(const std::string& name) {
    // The attribute query, unlike the run-time's _wstat, also accepts a directory written with a
    // trailing backslash.
    if (GetFileAttributesW(Utf8ToWString(name).c_str()) != INVALID_FILE_ATTRIBUTES) {
        return FileStatusResult::kExists;
    }
    const DWORD error = GetLastError();
    KeepFileError(error);
    return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) ? FileStatusResult::kNotFound
                                                                            : FileStatusResult::kError;
}

std::FILE* OpenOwnFile(const std::string& name, const OwnFileMode& mode) {
    const std::wstring wide = Utf8ToWString(name);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    constexpr DWORD kNotAFile =
        FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
    if (exists && ((attributes & kNotAFile) != 0 || (mode.create && mode.exclusive))) {
        KeepFileError(0);  // refused, or taken: no system call failed
        return nullptr;
    }
    if (!exists && !mode.create) {
        KeepFileError(GetLastError());
        return nullptr;
    }
    if (!exists || mode.truncate) {
        std::FILE* created = _wfopen(wide.c_str(), L"wb");
        if (!created)
            return RuntimeFailed(nullptr);
        std::fclose(created);
    }
    std::wstring stdioMode = mode.append ? L"a+" : L"r+";
    stdioMode += mode.text ? L"t" : L"b";
    std::FILE* file = _wfopen(wide.c_str(), stdioMode.c_str());
    return file ? file : RuntimeFailed(nullptr);
}

std::FILE* OpenStdioFile(const std::string& name, const char* mode) {
    std::FILE* file = _wfopen(Utf8ToWString(name).c_str(), Utf8ToWString(mode).c_str());
    return file ? file : RuntimeFailed(nullptr);
}

bool SeekStdioFile(std::FILE* file, int64_t offset, int origin) {
    return _fseeki64(file, offset, origin) == 0 || RuntimeFailed(false);
}

int64_t TellStdioFile(std::FILE* file) {
    const int64_t at = _ftelli64(file);
    return at >= 0 ? at : RuntimeFailed(at);
}

bool ResizeStdioFile(std::FILE* file, int64_t size) {
    if (std::fflush(file) != 0 || _chsize(_fileno(file), static_cast<long>(size)) != 0)
        return RuntimeFailed(false);
    return true;
}

}  // namespace qlq::platform
