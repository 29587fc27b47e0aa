#pragma once
// The file operations of the trace configuration and log that depend on who may touch the
// temporary directory. On Linux that directory can be shared with other users, so the ini file is
// believed only when it is the user's own, and default-named trace files are never opened through
// a name someone else prepared. On Windows the temporary directory belongs to the user.
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

namespace qlq::platform {

// The whole content of a configuration file, or nullopt when it cannot be read or is not to be
// trusted; then `*refusal` says why in a short phrase ("larger than 64 KiB", "writable by others"),
// and stays empty when there is no such file. POSIX: the file must be a regular file (a symbolic
// link is not followed) owned by the effective user and writable by neither its group nor others;
// the checks and the read use the same open descriptor. Windows: every readable file is trusted.
// A file longer than kMaxConfigFileBytes is refused on both (a settings file is a few lines; a huge
// one is not read into memory at every open). Blocks on disk I/O; thread-safe.
constexpr size_t kMaxConfigFileBytes = 64 * 1024;
std::optional<std::string> ReadTrustedConfigFile(const std::string& path, std::string* refusal);

// The phrase of a file past kMaxConfigFileBytes.
constexpr const char* kConfigFileTooLarge = "larger than 64 KiB";

enum class NewFileResult {
    kCreated,
    kExists,  // something (a file, a directory, a symbolic link) already has that name
    kFailed,  // any other failure
};

// Creates a new file for writing and opens it as a binary C stream (*file; null unless kCreated).
// Never opens an existing file and never follows a symbolic link. POSIX: O_CREAT | O_EXCL |
// O_NOFOLLOW with mode 0600. Windows: CREATE_NEW, shared for reading so that a running trace can
// be followed. Blocks on disk I/O; thread-safe.
NewFileResult CreateNewFile(const std::string& path, std::FILE** file);

}  // namespace qlq::platform
