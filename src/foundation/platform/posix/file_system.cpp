#include "foundation/platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace qlq::platform {

void NoteStreamFailure() {
    KeepFileError(static_cast<uint32_t>(errno));
}

namespace {

// Keeps errno as the latest failure's number; `result` passes through.
template <typename Result>
Result Failed(Result result) {
    NoteStreamFailure();
    return result;
}

// Closes `fd` of an open that cannot go on: with the system's number of the failed call, or
// with none when the open was refused.
std::FILE* GiveUp(int fd, bool refused) {
    const uint32_t error = refused ? 0 : static_cast<uint32_t>(errno);
    close(fd);
    KeepFileError(error);
    return nullptr;
}

}  // namespace

FileStatusResult QueryFileStatus(const std::string& name) {
    struct stat info {};
    if (stat(name.c_str(), &info) == 0)
        return FileStatusResult::kExists;
    return Failed((errno == ENOENT || errno == ENOTDIR) ? FileStatusResult::kNotFound
                                                        : FileStatusResult::kError);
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
        return Failed(nullptr);
    struct stat info {};
    if (fstat(fd, &info) != 0)
        return GiveUp(fd, false);
    if (!S_ISREG(info.st_mode) || info.st_uid != geteuid())
        return GiveUp(fd, true);
    const int blocking = fcntl(fd, F_GETFL);
    if (blocking < 0 || fcntl(fd, F_SETFL, blocking & ~O_NONBLOCK) != 0 ||
        (mode.truncate && ftruncate(fd, 0) != 0))
        return GiveUp(fd, false);
    std::FILE* file = fdopen(fd, mode.append ? "a+" : "r+");
    return file ? file : GiveUp(fd, false);
}

std::FILE* OpenStdioFile(const std::string& name, const char* mode) {
    // POSIX streams have no text mode; the 't' of the portable mode text is dropped.
    std::string posixMode;
    for (const char* c = mode; *c; ++c) {
        if (*c != 't')
            posixMode.push_back(*c);
    }
    std::FILE* file = std::fopen(name.c_str(), posixMode.c_str());
    return file ? file : Failed(nullptr);
}

bool SeekStdioFile(std::FILE* file, int64_t offset, int origin) {
    return fseeko(file, static_cast<off_t>(offset), origin) == 0 || Failed(false);
}

int64_t TellStdioFile(std::FILE* file) {
    const int64_t at = static_cast<int64_t>(ftello(file));
    return at >= 0 ? at : Failed(at);
}

bool ResizeStdioFile(std::FILE* file, int64_t size) {
    if (std::fflush(file) != 0 || ftruncate(fileno(file), static_cast<off_t>(size)) != 0)
        return Failed(false);
    return true;
}

}  // namespace qlq::platform
