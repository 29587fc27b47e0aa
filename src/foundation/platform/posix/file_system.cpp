/*
 * Maps file queries, opening, positioning and resizing onto stat and the C stream functions, with
 * off_t carrying offsets and sizes.
 */
#include "foundation/platform/file_system.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace qlq::platform {

FileStatusResult QueryFileStatus(const std::string& name) {
    struct stat info {};
    if (stat(name.c_str(), &info) == 0)
        return FileStatusResult::kExists;
    // ENOTDIR means that a component of the path is not a directory, so the file cannot exist;
    // other errors leave its existence open.
    return (errno == ENOENT || errno == ENOTDIR) ? FileStatusResult::kNotFound : FileStatusResult::kError;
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
    // Buffered bytes must reach the file before the cut; written afterwards, they could lengthen
    // it again. The stream's position is not moved.
    if (std::fflush(file) != 0)
        return false;
    return ftruncate(fileno(file), static_cast<off_t>(size)) == 0;
}

}  // namespace qlq::platform
