#include "foundation/platform/environment.h"

#include <sys/utsname.h>

#include <cstdlib>

#include "foundation/format.h"

namespace qlq::platform {

std::optional<std::string> ReadEnvironmentVariable(const std::string& name) {
    if (name.empty())
        return std::nullopt;
    const char* value = std::getenv(name.c_str());
    if (!value)
        return std::nullopt;
    return std::string(value);
}

std::string TempPath() {
    const char* dir = std::getenv("TMPDIR");
    return (dir && *dir) ? std::string(dir) : std::string("/tmp");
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
