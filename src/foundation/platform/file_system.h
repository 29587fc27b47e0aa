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

// fopen / _wfopen with a C mode text; null on failure.
std::FILE* OpenStdioFile(const std::string& name, const char* mode);
// 64-bit fseek; origin SEEK_SET/SEEK_CUR/SEEK_END. True on success.
bool SeekStdioFile(std::FILE* file, int64_t offset, int origin);
// 64-bit ftell; -1 on failure.
int64_t TellStdioFile(std::FILE* file);
// Changes the length of the file behind the stream (flushing it first). True on success.
bool ResizeStdioFile(std::FILE* file, int64_t size);

}  // namespace qlq::platform
