#include "foundation/platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace qlq::platform {

FileStatusResult QueryFileStatus(const std::string& name) {
    struct stat info {};
    if (stat(name.c_str(), &info) == 0)
        return FileStatusResult::kExists;
    return (errno == ENOENT || errno == ENOTDIR) ? FileStatusResult::kNotFound : FileStatusResult::kError;
}

std::FILE* OpenOwnFile(const std::string& name, const OwnFileMode& mode) {
    int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    if (mode.create)
        flags |= O_CREAT | (mode.exclusive ? O_EXCL : 0);
    if (mode.append)
        flags |= O_APPEND;
    // O_NONBLOCK keeps a FIFO planted under the name from blocking the open; the checks refuse it.
    const int fd = open(name.c_str(), flags | O_NONBLOCK, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    const bool own = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid();
    const int blocking = fcntl(fd, F_GETFL);
    if (!own || blocking < 0 || fcntl(fd, F_SETFL, blocking & ~O_NONBLOCK) != 0 ||
        (mode.truncate && ftruncate(fd, 0) != 0)) {
        close(fd);
        return nullptr;
    }
    std::FILE* file = fdopen(fd, mode.append ? "a+" : "r+");
    if (!file)
        close(fd);
    return file;
}

std::FILE* OpenStdioFile(const std::string& name, const char* mode) {
    // POSIX streams have no text mode; the 't' of the portable mode text is dropped.
    std::string posix_mode;
    for (const char* c = mode; *c; ++c) {
        if (*c != 't')
            posix_mode.push_back(*c);
    }
    return std::fopen(name.c_str(), posix_mode.c_str());
}

bool SeekStdioFile(std::FILE* file, int64_t offset, int origin) {
    return fseeko(file, static_cast<off_t>(offset), origin) == 0;
}

int64_t TellStdioFile(std::FILE* file) {
    return static_cast<int64_t>(ftello(file));
}

bool ResizeStdioFile(std::FILE* file, int64_t size) {
    if (std::fflush(file) != 0)
        return false;
    return ftruncate(fileno(file), static_cast<off_t>(size)) == 0;
}

}  // namespace qlq::platform
