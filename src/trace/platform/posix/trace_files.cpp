#include "trace/platform/trace_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace qlq::platform {

namespace {

// Why a file of these properties is not believed; nullptr when it is.
const char* DistrustOf(const struct stat& info) {
    if (!S_ISREG(info.st_mode))
        return "not a regular file";
    if (info.st_uid != geteuid())
        return "owned by another user";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "writable by others";
    return nullptr;
}

// Reads `fd` to its end; nullopt with `*refusal` set when it fails or passes the limit.
std::optional<std::string> ReadAll(int fd, std::string* refusal) {
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0 && content.size() + static_cast<size_t>(got) > kMaxConfigFileBytes) {
            *refusal = kConfigFileTooLarge;
            return std::nullopt;
        } else if (got > 0) {
            content.append(buffer, static_cast<size_t>(got));
        } else if (got == 0) {
            return content;
        } else if (errno != EINTR) {
            *refusal = "cannot be read";
            return std::nullopt;
        }
    }
}

}  // namespace

std::optional<std::string> ReadTrustedConfigFile(const std::string& path, std::string* refusal) {
    refusal->clear();
    // O_NONBLOCK: a FIFO planted under the name must not block the open; it fails the check below.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ELOOP)
            *refusal = "a symbolic link";
        else if (errno != ENOENT && errno != ENOTDIR)
            *refusal = "cannot be read";
        return std::nullopt;
    }
    struct stat info {};
    std::optional<std::string> content;
    const char* distrust = fstat(fd, &info) == 0 ? DistrustOf(info) : "cannot be read";
    if (distrust)
        *refusal = distrust;
    else
        content = ReadAll(fd, refusal);
    close(fd);
    return content;
}

NewFileResult CreateNewFile(const std::string& path, std::FILE** file) {
    *file = nullptr;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return (errno == EEXIST || errno == ELOOP) ? NewFileResult::kExists : NewFileResult::kFailed;
    *file = fdopen(fd, "wb");
    if (!*file) {
        close(fd);
        unlink(path.c_str());
        return NewFileResult::kFailed;
    }
    return NewFileResult::kCreated;
}

}  // namespace qlq::platform
