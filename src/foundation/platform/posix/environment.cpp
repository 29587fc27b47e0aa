/*
 * Answers environment and system queries through direct POSIX and C library calls, copying text
 * results into strings so that callers keep no pointer into the environment.
 */
#include "foundation/platform/environment.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>

#include "foundation/format.h"

namespace qlq::platform {

std::optional<std::string> ReadEnvironmentVariable(const std::string& name) {
    if (name.empty())
        return std::nullopt;
    const char* value = std::getenv(name.c_str());
    if (!value)
        return std::nullopt;
    // A variable that is set but empty gives an empty string, not nullopt.
    return std::string(value);
}

std::string TempPath() {
    // The user's own directories come first: /tmp is shared with every other user.
    for (const char* name : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
        const char* dir = std::getenv(name);
        // An empty value counts as unset here, so the search moves on.
        if (dir && *dir)
            return dir;
    }
    return "/tmp";
}

uint32_t CurrentProcessId() {
    return static_cast<uint32_t>(getpid());
}

char PathSeparator() {
    return '/';
}

std::string OsDescription() {
    utsname name{};
    if (uname(&name) != 0)
        return "POSIX (unknown)";
    return Format("%s %s (%s, %s)", name.sysname, name.release, name.version, name.machine);
}

}  // namespace qlq::platform
