/*
 * Reads a whole settings file into memory under a size limit and creates trace files under names
 * that are still free, using Win32 and the C runtime. The two functions share no state. Creation
 * turns one file into a handle, then a descriptor, then a stream, and each stage takes over the
 * one before it, so a failure closes only the latest.
 */
#include "trace/platform/trace_files.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "foundation/platform/file_system.h"
#include "foundation/wide_string.h"

namespace qlq::platform {

std::optional<std::string> ReadTrustedConfigFile(const std::string& path, std::string* refusal) {
    refusal->clear();
    std::FILE* file = OpenStdioFile(path, "rb");
    if (!file) {
        // A missing file leaves the refusal empty, so the caller can tell it from one that exists
        // but does not open.
        if (QueryFileStatus(path) == FileStatusResult::kExists)
            *refusal = "cannot be read";
        return std::nullopt;
    }
    std::optional<std::string> content(std::in_place);
    char buffer[4096];
    size_t got = 0;
    while (content && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        // Testing before appending keeps the content within the limit: 65536 bytes in total pass,
        // 65537 do not. The reset also ends the loop.
        if (content->size() + got > kMaxConfigFileBytes) {
            content.reset();
            *refusal = kConfigFileTooLarge;
        } else {
            content->append(buffer, got);
        }
    }
    // fread returns 0 both at the end and on an error; only ferror tells them apart.
    if (content && std::ferror(file)) {
        content.reset();
        *refusal = "cannot be read";
    }
    std::fclose(file);
    return content;
}

NewFileResult CreateNewFile(const std::string& path, std::FILE** file) {
    *file = nullptr;
    const HANDLE handle =
        CreateFileW(Utf8ToWString(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) ? NewFileResult::kExists
                                                                             : NewFileResult::kFailed;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        // The descriptor owns the handle only once _open_osfhandle succeeds, so here the handle
        // itself must be closed.
        CloseHandle(handle);
        return NewFileResult::kFailed;
    }
    *file = _fdopen(fd, "wb");
    if (!*file) {
        _close(fd);
        return NewFileResult::kFailed;
    }
    return NewFileResult::kCreated;
}

}  // namespace qlq::platform
