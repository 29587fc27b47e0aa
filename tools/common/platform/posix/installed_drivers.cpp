#include "common/platform/installed_drivers.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/json_value.h"

namespace qlq {
namespace {

const char kUserFolder[] = ".passthru";
const char kDriverFoldersVariable[] = "QLQ_DRIVER_FOLDERS";

// HOME, else the user's entry in the password database; "" when HOME is relative, which would make
// the user's folder depend on the folder each program runs in.
std::string HomeFolder() {
    const char* home = getenv("HOME");
    if (home && *home)
        return home[0] == '/' ? home : "";
    const passwd* entry = getpwuid(geteuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

std::string CanonicalFolder(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved)
        return "";
    std::string result = resolved;
    free(resolved);
    return result;
}

std::string SystemError() {
    return std::strerror(errno);
}

// "" when files here may be believed: owned by this user or root, writable by nobody else.
std::string OwnershipProblem(const struct stat& info, const char* what) {
    if (info.st_uid != geteuid() && info.st_uid != 0)
        return std::string(what) + " belongs to another user (uid " + std::to_string(info.st_uid) + ")";
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return std::string(what) + " is writable by others";
    return "";
}

std::string ReadDescriptorFile(int folder, const char* name, std::string& content) {
    const int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ELOOP ? "is a symbolic link" : "cannot be read: " + SystemError();
    struct stat info {};
    std::string problem;
    if (fstat(fd, &info) != 0)
        problem = "cannot be read: " + SystemError();
    else if (!S_ISREG(info.st_mode))
        problem = "is not a regular file";
    else if (static_cast<unsigned long long>(info.st_size) > kJsonMaxSize)
        problem = "is larger than " + std::to_string(kJsonMaxSize) + " bytes";
    else
        problem = OwnershipProblem(info, "the file");
    char buffer[4096];
    while (problem.empty()) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            problem = "cannot be read: " + SystemError();
        else if (content.size() + static_cast<size_t>(got) > kJsonMaxSize)
            problem = "is larger than " + std::to_string(kJsonMaxSize) + " bytes";
        else
            content.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return problem;
}

void ListFolder(const std::string& folder, std::vector<PassThruDriver>& drivers) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;  // a folder that is not there holds no drivers
    struct stat info {};
    std::string problem = fstat(fd, &info) == 0 ? OwnershipProblem(info, "the folder") : SystemError();
    DIR* dir = problem.empty() ? fdopendir(fd) : nullptr;
    if (!dir) {
        close(fd);
        PassThruDriver entry;
        entry.source = folder;
        entry.problem = problem.empty() ? "cannot be listed: " + SystemError() : problem;
        drivers.push_back(entry);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* item = readdir(dir)) {
        const std::string name = item->d_name;
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0 && name[0] != '.')
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        PassThruDriver driver;
        driver.id = name.substr(0, name.size() - 5);
        driver.source = folder + "/" + name;
        std::string content;
        driver.problem = ReadDescriptorFile(dirfd(dir), name.c_str(), content);
        if (driver.problem.empty())
            driver.problem = ReadDriverDescriptor(content, HomeFolder(), driver);
        struct stat library {};
        if (driver.problem.empty() &&
            (stat(driver.library.c_str(), &library) != 0 || !S_ISREG(library.st_mode)))
            driver.problem = "its library " + driver.library + " does not exist";
        drivers.push_back(driver);
    }
    closedir(dir);
}

// The system-wide folders: QLQ_DRIVER_FOLDERS when set (folders separated by ':', none when empty:
// tests and users who want only their own descriptors), else the installation's and the usual ones.
std::vector<std::string> SystemFolders(const std::string& programDirectory) {
    std::vector<std::string> folders;
    if (const char* chosen = getenv(kDriverFoldersVariable)) {
        std::string list = chosen;
        for (size_t start = 0; start <= list.size();) {
            const size_t end = std::min(list.find(':', start), list.size());
            if (end > start)
                folders.push_back(list.substr(start, end - start));
            start = end + 1;
        }
        return folders;
    }
    if (!programDirectory.empty())
        folders.push_back(programDirectory + "/../share/passthru");
    folders.push_back("/usr/local/share/passthru");
    folders.push_back("/usr/share/passthru");
    return folders;
}

}  // namespace

std::vector<std::string> DriverSearchPlaces(const std::string& programDirectory) {
    std::vector<std::string> candidates;
    const std::string home = HomeFolder();
    if (!home.empty())
        candidates.push_back(home + "/" + kUserFolder);
    for (const std::string& folder : SystemFolders(programDirectory)) candidates.push_back(folder);
    // Each folder once, under the name it was found by first; missing folders stay listed.
    std::vector<std::string> places, seen;
    for (const std::string& candidate : candidates) {
        const std::string canonical = CanonicalFolder(candidate);
        const std::string key = canonical.empty() ? candidate : canonical;
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
            continue;
        seen.push_back(key);
        places.push_back(canonical.empty() ? candidate : canonical);
    }
    return places;
}

std::vector<PassThruDriver> ListInstalledDrivers(const std::string& programDirectory) {
    std::vector<PassThruDriver> drivers;
    for (const std::string& folder : DriverSearchPlaces(programDirectory)) ListFolder(folder, drivers);
    return drivers;
}

std::string UserDescriptorPath(const std::string& fileName, std::string* error) {
    const std::string home = HomeFolder();
    if (home.empty()) {
        *error = "the home folder is not known (HOME is not set or not an absolute path)";
        return "";
    }
    return home + "/" + kUserFolder + "/" + fileName;
}

bool WriteUserDescriptor(const std::string& path, const std::string& content, std::string* error) {
    const std::string folder = path.substr(0, path.rfind('/'));
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        *error = "cannot create " + folder + ": " + SystemError();
        return false;
    }
    // Followed when it is a symbolic link, as every reader of the folder follows it; what it leads
    // to is held to the same ownership as a folder in its place.
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0) {
        *error = "cannot use " + folder + ": " + SystemError();
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        *error = folder + " is not a folder";
        return false;
    }
    if (info.st_uid != geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH))) {
        *error = folder + " does not belong to this user alone";
        return false;
    }
    const std::string temporary = path + ".new";
    unlink(temporary.c_str());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = "cannot create " + temporary + ": " + SystemError();
        return false;
    }
    fchmod(fd, 0644);  // whatever the umask: other programs of the user read it, nobody else writes it
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t wrote = write(fd, content.data() + done, content.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            break;
        done += static_cast<size_t>(wrote);
    }
    std::string reason;
    if (done != content.size() || fsync(fd) != 0)
        reason = SystemError();
    close(fd);
    if (reason.empty() && rename(temporary.c_str(), path.c_str()) != 0)
        reason = SystemError();
    if (!reason.empty()) {
        *error = "cannot write " + path + ": " + reason;
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool RemoveUserDescriptor(const std::string& path, bool* removed, std::string* error) {
    *removed = false;
    if (unlink(path.c_str()) == 0) {
        *removed = true;
        return true;
    }
    if (errno == ENOENT)
        return true;
    *error = "cannot remove " + path + ": " + SystemError();
    return false;
}

std::string AbsoluteFilePath(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
        return "";
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string canonical = CanonicalFolder(folder);
    if (canonical.empty())
        return "";
    return (canonical == "/" ? "" : canonical) + "/" +
           path.substr(slash == std::string::npos ? 0 : slash + 1);
}

}  // namespace qlq
