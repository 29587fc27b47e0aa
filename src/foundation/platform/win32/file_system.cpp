/*
 * Maps file queries, opening, positioning and resizing onto the wide Windows and C run-time
 * functions, converting UTF-8 names on the way in.
 */
#include "foundation/platform/file_system.h"

#include <io.h>
#include <windows.h>

#include "foundation/wide_string.h"

namespace qlq::platform {

FileStatusResult QueryFileStatus(const std::string& name) {
    // The attribute query, unlike the run-time's _wstat, also accepts a directory written with a
    // trailing backslash.
    if (GetFileAttributesW(Utf8ToWString(name).c_str()) != INVALID_FILE_ATTRIBUTES) {
        return FileStatusResult::kExists;
    }
    const DWORD error = GetLastError();
    // Either the file or a directory on its path is missing. Other errors, such as denied access,
    // do not prove absence and are reported as kError.
    return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) ? FileStatusResult::kNotFound
                                                                            : FileStatusResult::kError;
}

std::FILE* OpenStdioFile(const std::string& name, const char* mode) {
    // The mode text is passed on whole, because this run-time understands the 't' that selects
    // text mode.
    return _wfopen(Utf8ToWString(name).c_str(), Utf8ToWString(mode).c_str());
}

bool SeekStdioFile(std::FILE* file, int64_t offset, int origin) {
    return _fseeki64(file, offset, origin) == 0;
}

int64_t TellStdioFile(std::FILE* file) {
    return _ftelli64(file);
}

bool ResizeStdioFile(std::FILE* file, int64_t size) {
    // _chsize works on the descriptor beneath the stream and knows nothing of its buffer, so
    // pending bytes are written out before the length changes.
    if (std::fflush(file) != 0)
        return false;
    return _chsize(_fileno(file), static_cast<long>(size)) == 0;
}

}  // namespace qlq::platform
