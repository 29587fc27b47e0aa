/*
 * Implements a file object over a C stream that reports its results as status codes. Opening has
 * two stages: the disposition is settled first, creating or emptying the file where needed, and
 * the stream is then opened in the mode the access bits select. Reads and writes share a record of
 * the last operation, so that a change of direction repositions the stream in between. Apart from
 * Open, operations on a closed object return PFILE_ERR_NOT_OPEN, while IsEof answers true.
 */
#include <cstdio>
#include <string>

#include "foundation/pfile.h"
#include "foundation/platform/file_system.h"

namespace qlq {

namespace {

// 2,147,483,647, the largest value of a 32-bit signed long, the type to which the Windows
// ResizeStdioFile converts the size.
constexpr int64_t kMaxFileSize = 0x7FFFFFFF;

// Creating and truncating are the same act: open for writing and close again.
bool CreateEmpty(const std::string& name) {
    std::FILE* file = platform::OpenStdioFile(name, "w");
    if (!file)
        return false;
    std::fclose(file);
    return true;
}

// Brings the file into the state the disposition asks for and leaves it closed, so that Open can
// use a mode that keeps the contents.
PFileStatus PrepareFile(const std::string& name, uint32_t disposition) {
    // A query that fails for another reason counts as existing, so PFILE_CREATE_NEW refuses rather
    // than risk emptying a file it could not examine.
    const bool exists = platform::QueryFileStatus(name) != platform::FileStatusResult::kNotFound;
    bool create = false;
    switch (disposition) {
        case PFILE_CREATE_NEW:
            if (exists)
                return PFILE_ERR_EXISTS;
            create = true;
            break;
        case PFILE_CREATE_ALWAYS:
            create = true;
            break;
        case PFILE_OPEN_EXISTING:
            if (!exists)
                return PFILE_ERR_NOT_FOUND;
            break;
        case PFILE_OPEN_ALWAYS:
            create = !exists;
            break;
        case PFILE_TRUNCATE_EXISTING:
            if (!exists)
                return PFILE_ERR_NOT_FOUND;
            create = true;
            break;
        default:
            return PFILE_ERR_DISPOSITION;
    }
    if (create && !CreateEmpty(name))
        return PFILE_ERR_CREATE;
    return PFILE_OK;
}

// Returns -1 for an unknown origin, which Seek turns into PFILE_ERR_SEEK.
int ToStdioOrigin(int origin) {
    switch (origin) {
        case PFILE_SEEK_SET:
            return SEEK_SET;
        case PFILE_SEEK_CUR:
            return SEEK_CUR;
        case PFILE_SEEK_END:
            return SEEK_END;
        default:
            return -1;
    }
}

}  // namespace

PFileStdio::~PFileStdio() {
    Close();
}

PFileStatus PFileStdio::Open(const std::string& name, uint32_t access, uint32_t disposition) {
    if (file_)
        return PFILE_ERR_ALREADY_OPEN;
    // Any disposition that may create or empty a file needs write access. Testing this before
    // PrepareFile means a refused request leaves the disk untouched.
    if (disposition != PFILE_OPEN_EXISTING && (access & PFILE_ACCESS_WRITE) == 0)
        return PFILE_ERR_ACCESS;
    PFileStatus status = PrepareFile(name, disposition);
    if (status != PFILE_OK)
        return status;
    std::string mode;
    // Append is tested first because it takes precedence over plain writing: "a+" sends every
    // write to the end of the file, wherever the position was. "r+" writes at the current position
    // and needs the file to exist, which PrepareFile has seen to.
    if (access & PFILE_ACCESS_APPEND) {
        mode = "a+";
    } else if (access & PFILE_ACCESS_WRITE) {
        mode = "r+";
    } else if (access & PFILE_ACCESS_READ) {
        mode = "r";
    } else {
        return PFILE_ERR_ACCESS;
    }
    mode += (access & PFILE_ACCESS_TEXT) ? "t" : "b";
    file_ = platform::OpenStdioFile(name, mode.c_str());
    if (!file_)
        return PFILE_ERR_OPEN;
    last_ = LastOp::kNone;
    return PFILE_OK;
}

PFileStatus PFileStdio::Close() {
    if (!file_)
        return PFILE_ERR_NOT_OPEN;
    // A failing close lost buffered data; say so rather than report success.
    const bool closed = std::fclose(file_) == 0;
    // The stream is gone after fclose even when it fails, so the pointer is dropped in both cases
    // and the object can be opened again.
    file_ = nullptr;
    return closed ? PFILE_OK : PFILE_ERR_FLUSH;
}

void PFileStdio::SwitchTo(LastOp op) {
    // C requires a repositioning between reading and writing on the same stream. A seek by 0 from
    // the current place meets this without moving.
    if (last_ != LastOp::kNone && last_ != op)
        platform::SeekStdioFile(file_, 0, SEEK_CUR);
    last_ = op;
    // Old end-of-file and error marks are cleared so that the checks after the transfer reflect
    // this operation alone.
    std::clearerr(file_);
}

PFileStatus PFileStdio::Read(void* dest, uint32_t len, uint32_t* got) {
    if (got)
        *got = 0;
    if (!file_)
        return PFILE_ERR_NOT_OPEN;
    SwitchTo(LastOp::kRead);
    // The count is what fread delivered: in text mode the position moves further than the bytes
    // handed over, so it cannot be used to count them.
    size_t count = std::fread(dest, 1, len, file_);
    if (got)
        *got = static_cast<uint32_t>(count);
    // A short read without an error is still PFILE_OK: asking for 100 bytes with 40 left gives got
    // = 40, and the next read returns PFILE_ERR_EOF.
    if (count < len && std::ferror(file_))
        return PFILE_ERR_READ;
    if (count == 0)
        return std::feof(file_) ? PFILE_ERR_EOF : PFILE_ERR_READ;
    return PFILE_OK;
}

PFileStatus PFileStdio::Write(const void* src, uint32_t len, uint32_t* written) {
    if (written)
        *written = 0;
    if (!file_)
        return PFILE_ERR_NOT_OPEN;
    SwitchTo(LastOp::kWrite);
    size_t count = len > 0 ? std::fwrite(src, 1, len, file_) : 0;
    if (written)
        *written = static_cast<uint32_t>(count);
    if (count < len && std::ferror(file_))
        return PFILE_ERR_WRITE;
    // Nothing written counts as a failure, and that includes a request with len 0.
    if (count == 0)
        return PFILE_ERR_WRITE;
    return PFILE_OK;
}

PFileStatus PFileStdio::Seek(int64_t offset, int origin) {
    if (!file_)
        return PFILE_ERR_NOT_OPEN;
    int stdio_origin = ToStdioOrigin(origin);
    if (stdio_origin < 0 || !platform::SeekStdioFile(file_, offset, stdio_origin))
        return PFILE_ERR_SEEK;
    // The seek itself permits either direction next, so SwitchTo need not reposition again.
    last_ = LastOp::kNone;
    return PFILE_OK;
}

PFileStatus PFileStdio::Tell(int64_t* position) {
    if (!file_)
        return PFILE_ERR_NOT_OPEN;
    int64_t at = platform::TellStdioFile(file_);
    if (at == -1)
        return PFILE_ERR_TELL;
    if (position)
        *position = at;
    return PFILE_OK;
}

PFileStatus PFileStdio::SetSize(int64_t size) {
    if (!file_)
        return PFILE_ERR_NOT_OPEN;
    // Both limits are checked before the size reaches the platform call, which narrows it to the
    // system's own type.
    if (size < 0)
        return PFILE_ERR_NEGATIVE_SIZE;
    if (size > kMaxFileSize)
        return PFILE_ERR_TOO_LARGE;
    return platform::ResizeStdioFile(file_, size) ? PFILE_OK : PFILE_ERR_RESIZE;
}

bool PFileStdio::IsEof() {
    if (!file_)
        return true;
    uint64_t size = 0;
    int64_t position = 0;
    // Compares position with size instead of using feof, which is set only after a read has run
    // into the end. At position 10 of a 10-byte file this is already true. A failed query also
    // gives true, so a loop waiting for the end stops.
    if (GetSize(&size) != PFILE_OK || Tell(&position) != PFILE_OK)
        return true;
    return static_cast<uint64_t>(position) >= size;
}

PFileStatus PFileStdio::Flush() {
    if (!file_)
        return PFILE_ERR_NOT_OPEN;
    return std::fflush(file_) == 0 ? PFILE_OK : PFILE_ERR_FLUSH;
}

}  // namespace qlq
