#pragma once
// Named files through the C run-time's buffered streams. UTF-8 names; on Windows they are
// converted to UTF-16 and the wide run-time functions are used. Thread-safe; calls block on disk I/O.
#include <cstdint>
#include <cstdio>
#include <string>

namespace qlq::platform {

enum class FileStatusResult {
    kExists,    // the status query succeeded (file or directory)
    kNotFound,  // the query failed because no such file exists (a missing directory included)
    kError,     // the query failed for another reason (access denied, name too long, ...)
};
FileStatusResult QueryFileStatus(const std::string& name);

// How OpenOwnFile opens a file for writing.
struct OwnFileMode {
    bool create = false;     // create the file when it does not exist
    bool exclusive = false;  // with create: fail when the name is taken
    bool truncate = false;   // empty an existing file
    bool append = false;     // every write goes to the end
    bool text = false;       // Windows text mode
};
// Opens a file for reading and writing as a C stream for a name that outside input may choose
// (a trace file named in the environment): never through a symbolic link, creating it private to
// the user, and an existing file only when it is the user's own regular file. POSIX: O_NOFOLLOW,
// mode 0600 for a new file, and the checks (regular file, owned by the effective user) on the open
// descriptor before it is truncated. Windows: refuses a reparse point, a directory and a device.
// Null on failure or refusal.
std::FILE* OpenOwnFile(const std::string& name, const OwnFileMode& mode);

// The system's own number for why the calling thread's latest failed call of this layer failed,
// or the C stream call (fread, fwrite, fflush, fclose) given to NoteStreamFailure: errno on POSIX,
// the Windows error code on Windows (the number SystemErrorText reads). 0 when OpenOwnFile refused
// a file itself (a link, a directory, someone else's file) rather than failing in a system call.
uint32_t LastFileError();
// Keeps the system's number for the C stream call that has just failed, for LastFileError.
void NoteStreamFailure();
// Keeps `code` as the calling thread's LastFileError: for the platforms' implementations of this
// layer, which each take the number from where their system leaves it.
void KeepFileError(uint32_t code);

// fopen / _wfopen with a C mode text; null on failure.
std::FILE* OpenStdioFile(const std::string& name, const char* mode);
// 64-bit fseek; origin SEEK_SET/SEEK_CUR/SEEK_END. True on success.
bool SeekStdioFile(std::FILE* file, int64_t offset, int origin);
// 64-bit ftell; -1 on failure.
int64_t TellStdioFile(std::FILE* file);
// Changes the length of the file behind the stream (flushing it first). True on success.
bool ResizeStdioFile(std::FILE* file, int64_t size);

}  // namespace qlq::platform
