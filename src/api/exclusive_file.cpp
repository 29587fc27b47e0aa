/*
 * Maps the PFile stream calls onto one C stdio handle, which is null until Open creates the file
 * and null again after Close. Without a handle, the calls that need one answer PFILE_ERR_NOT_OPEN.
 * After Close the same object can open another new file.
 */
#include "api/exclusive_file.h"

#include "trace/platform/trace_files.h"
#include "foundation/platform/file_system.h"

namespace qlq {

PFileExclusive::~PFileExclusive() {
    // The status is dropped here, so a caller that must know about lost data has to call Close
    // itself.
    Close();
}

PFileStatus PFileExclusive::Open(const std::string& name, uint32_t access, uint32_t disposition) {
    if (file_)
        return PFILE_ERR_ALREADY_OPEN;
    if ((access & PFILE_ACCESS_WRITE) == 0)
        return PFILE_ERR_ACCESS;
    if (disposition != PFILE_CREATE_NEW)
        return PFILE_ERR_DISPOSITION;
    switch (platform::CreateNewFile(name, &file_)) {
        case platform::NewFileResult::kCreated:
            return PFILE_OK;
        case platform::NewFileResult::kExists:
            return PFILE_ERR_EXISTS;
        default:
            return PFILE_ERR_CREATE;
    }
}

PFileStatus PFileExclusive::Close() {
    if (!file_)
        return PFILE_ERR_NOT_OPEN;
    // A failing close lost buffered data; say so rather than report success.
    const bool closed = std::fclose(file_) == 0;
    // Cleared even when fclose failed, because the stream is gone either way and must not be
    // closed twice.
    file_ = nullptr;
    return closed ? PFILE_OK : PFILE_ERR_FLUSH;
}

PFileStatus PFileExclusive::Read(void*, uint32_t, uint32_t* got) {
    if (got)
        *got = 0;
    return file_ ? PFILE_ERR_ACCESS : PFILE_ERR_NOT_OPEN;
}

PFileStatus PFileExclusive::Write(const void* src, uint32_t len, uint32_t* written) {
    if (written)
        *written = 0;
    if (!file_)
        return PFILE_ERR_NOT_OPEN;
    const size_t count = len ? std::fwrite(src, 1, len, file_) : 0;
    if (written)
        *written = static_cast<uint32_t>(count);
    // If 4 of 10 bytes go out, the caller gets PFILE_ERR_WRITE with a count of 4; a zero length
    // also yields PFILE_ERR_WRITE.
    return (count == len && len != 0) ? PFILE_OK : PFILE_ERR_WRITE;
}

PFileStatus PFileExclusive::Seek(int64_t offset, int origin) {
    if (!file_)
        return PFILE_ERR_NOT_OPEN;
    // Indexed by origin, so the order must match the PFILE_SEEK_ values.
    static const int kOrigins[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (origin < PFILE_SEEK_SET || origin > PFILE_SEEK_END)
        return PFILE_ERR_SEEK;
    return platform::SeekStdioFile(file_, offset, kOrigins[origin]) ? PFILE_OK : PFILE_ERR_SEEK;
}

PFileStatus PFileExclusive::Tell(int64_t* position) {
    if (!file_)
        return PFILE_ERR_NOT_OPEN;
    const int64_t at = platform::TellStdioFile(file_);
    if (at < 0)
        return PFILE_ERR_TELL;
    if (position)
        *position = at;
    return PFILE_OK;
}

PFileStatus PFileExclusive::SetSize(int64_t) {
    return file_ ? PFILE_ERR_NOT_SUPPORTED : PFILE_ERR_NOT_OPEN;
}

PFileStatus PFileExclusive::Flush() {
    if (!file_)
        return PFILE_ERR_NOT_OPEN;
    // Hands stdio's buffer to the system, without forcing it onto the disk.
    return std::fflush(file_) == 0 ? PFILE_OK : PFILE_ERR_FLUSH;
}

}  // namespace qlq
