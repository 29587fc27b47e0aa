#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace qlq::app {
namespace {

std::atomic<bool> interrupted{false};

}  // namespace

std::string ExecutableDirectory() {
    std::vector<char> path(PATH_MAX + 1);
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0)
        return "";
    std::string text(path.data(), static_cast<size_t>(n));
    const size_t slash = text.rfind('/');
    return slash == std::string::npos ? "" : text.substr(0, slash);
}

const char* DefaultLibraryFileName() {
    return "libqlq432.so";
}

bool FileExists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

char PathSeparator() {
    return '/';
}

bool StandardOutputIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

// The signals are blocked in every thread and taken by one waiting thread, so that no system call
// of the library is ever cut short by EINTR while a session runs.
void InstallInterruptHandler() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return;
    std::thread([set] {
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) == 0)
                interrupted = true;
        }
    }).detach();
}

bool InterruptRequested() {
    return interrupted.load();
}

}  // namespace qlq::app
