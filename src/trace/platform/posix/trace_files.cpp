#include "trace/platform/trace_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace qlq::platform {

namespace {

bool IsTrusted(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::optional<std::string> ReadTrustedConfigFile(const std::string& path) {
    // O_NONBLOCK: a FIFO planted under the name must not block the open; it fails the check below.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    std::optional<std::string> content;
    if (fstat(fd, &info) == 0 && IsTrusted(info)) {
        content.emplace();
        char buffer[4096];
        for (;;) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got > 0 && content->size() + static_cast<size_t>(got) > kMaxConfigFileBytes) {
                content.reset();
                break;
            } else if (got > 0) {
                content->append(buffer, static_cast<size_t>(got));
            } else if (got == 0) {
                break;
            } else if (errno != EINTR) {
                content.reset();
                break;
            }
        }
    }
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
