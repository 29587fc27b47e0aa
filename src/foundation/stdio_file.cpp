#include <cstdio>
#include <string>

#include "foundation/pfile.h"
#include "foundation/platform/file_system.h"

namespace qlq {

namespace {

// 2,147,483,647, the largest value of a 32-bit signed long, the type to which the Windows
// ResizeStdioFile converts the size.
constexpr int64_t kMaxFileSize = 0x7FFFFFFF;

// What a disposition asks of the file: whether it must or must not exist, and what opening does.
PFileStatus PlanOpen(const std::string& name, uint32_t disposition, platform::OwnFileMode* mode) {
    const bool exists = platform::QueryFileStatus(name) != platform::FileStatusResult::kNotFound;
    switch (disposition) {
        case PFILE_CREATE_NEW:
            if (exists)
                return PFILE_ERR_EXISTS;
            mode->create = mode->exclusive = true;
            return PFILE_OK;
        case PFILE_CREATE_ALWAYS:
            mode->create = mode->truncate = true;
            return PFILE_OK;
        case PFILE_OPEN_EXISTING:
            return exists ? PFILE_OK : PFILE_ERR_NOT_FOUND;
        case PFILE_OPEN_ALWAYS:
            mode->create = !exists;
            return PFILE_OK;
        case PFILE_TRUNCATE_EXISTING:
            if (!exists)
                return PFILE_ERR_NOT_FOUND;
            mode->truncate = true;
            return PFILE_OK;
        default:
            return PFILE_ERR_DISPOSITION;
    }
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

PFileStatus PFileStdio::SystemFailure(PFileStatus status) {
    systemError_ = platform::LastFileError();
    return status;
}

PFileStatus PFileStdio::StreamFailure(PFileStatus status) {
    platform::NoteStreamFailure();
    return SystemFailure(status);
}

PFileStatus PFileStdio::Open(const std::string& name, uint32_t access, uint32_t disposition) {
    systemError_ = 0;
    if (file_)
        return PFILE_ERR_ALREADY_OPEN;
    if (disposition != PFILE_OPEN_EXISTING && (access & PFILE_ACCESS_WRITE) == 0)
        return PFILE_ERR_ACCESS;
    platform::OwnFileMode mode;
    const PFileStatus status = PlanOpen(name, disposition, &mode);
    if (status == PFILE_ERR_NOT_FOUND)
        return SystemFailure(status);
    if (status != PFILE_OK)
        return status;
    if ((access & (PFILE_ACCESS_READ | PFILE_ACCESS_WRITE | PFILE_ACCESS_APPEND)) == 0)
        return PFILE_ERR_ACCESS;
    mode.text = (access & PFILE_ACCESS_TEXT) != 0;
    if (access & (PFILE_ACCESS_WRITE | PFILE_ACCESS_APPEND)) {
        // The name may come from outside (a trace file named in the environment): a file written
        // here is never reached through a link and never someone else's.
        mode.append = (access & PFILE_ACCESS_APPEND) != 0;
        file_ = platform::OpenOwnFile(name, mode);
        if (!file_)
            return SystemFailure(mode.create ? PFILE_ERR_CREATE : PFILE_ERR_OPEN);
    } else {
        file_ = platform::OpenStdioFile(name, mode.text ? "rt" : "rb");
        if (!file_)
            return SystemFailure(PFILE_ERR_OPEN);
    }
    last_ = LastOp::kNone;
    return PFILE_OK;
}

PFileStatus PFileStdio::Close() {
    systemError_ = 0;
    if (!file_)
        return PFILE_ERR_NOT_OPEN;
    // A failing close lost buffered data; say so rather than report success.
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return closed ? PFILE_OK : StreamFailure(PFILE_ERR_FLUSH);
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
    systemError_ = 0;
    if (!file_)
        return PFILE_ERR_NOT_OPEN;
    SwitchTo(LastOp::kRead);
    // The count is what fread delivered: in text mode the position moves further than the bytes
    // handed over, so it cannot be used to count them.
    size_t count = std::fread(dest, 1, len, file_);
    if (got)
        *got = static_cast<uint32_t>(count);
    if (count < len && std::ferror(file_))
        return StreamFailure(PFILE_ERR_READ);
    if (count == 0)
        return std::feof(file_) ? PFILE_ERR_EOF : PFILE_ERR_READ;
    return PFILE_OK;
}

PFileStatus PFileStdio::Write(const void* src, uint32_t len, uint32_t* written) {
    if (written)
        *written = 0;
    systemError_ = 0;
    if (!file_)
        return PFILE_ERR_NOT_OPEN;
    SwitchTo(LastOp::kWrite);
    size_t count = len > 0 ? std::fwrite(src, 1, len, file_) : 0;
    if (written)
        *written = static_cast<uint32_t>(count);
    if (count < len && std::ferror(file_))
        return StreamFailure(PFILE_ERR_WRITE);
    if (count == 0)
        return PFILE_ERR_WRITE;
    return PFILE_OK;
}

PFileStatus PFileStdio::Seek(int64_t offset, int origin) {
    systemError_ = 0;
    if (!file_)
        return PFILE_ERR_NOT_OPEN;
    int stdioOrigin = ToStdioOrigin(origin);
    if (stdioOrigin < 0)
        return PFILE_ERR_SEEK;
    if (!platform::SeekStdioFile(file_, offset, stdioOrigin))
        return SystemFailure(PFILE_ERR_SEEK);
    last_ = LastOp::kNone;
    return PFILE_OK;
}

PFileStatus PFileStdio::Tell(int64_t* position) {
    systemError_ = 0;
    if (!file_)
        return PFILE_ERR_NOT_OPEN;
    int64_t at = platform::TellStdioFile(file_);
    if (at == -1)
        return SystemFailure(PFILE_ERR_TELL);
    if (position)
        *position = at;
    return PFILE_OK;
}

PFileStatus PFileStdio::SetSize(int64_t size) {
    systemError_ = 0;
    if (!file_)
        return PFILE_ERR_NOT_OPEN;
    if (size < 0)
        return PFILE_ERR_NEGATIVE_SIZE;
    if (size > kMaxFileSize)
        return PFILE_ERR_TOO_LARGE;
    return platform::ResizeStdioFile(file_, size) ? PFILE_OK : SystemFailure(PFILE_ERR_RESIZE);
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
    systemError_ = 0;
    if (!file_)
        return PFILE_ERR_NOT_OPEN;
    return std::fflush(file_) == 0 ? PFILE_OK : StreamFailure(PFILE_ERR_FLUSH);
}

}  // namespace qlq
