#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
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

const char* UsbBulkKind() {
    return "USB";
}

std::string UsbBulkSearchText() {
    return "no USB device of vendor ID 3A5C with a vendor-specific bulk interface";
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

bool RunHelperProgram(const std::string& program, const std::vector<std::string>& arguments,
                      uint32_t timeoutMs, std::string* output, std::string* error) {
    constexpr size_t kMaxOutput = 64 * 1024;
    std::vector<char*> argv;
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    int out[2];
    int failure[2];  // the child reports a failed exec through this close-on-exec pipe
    if (pipe(out) != 0)
        return *error = std::string("cannot create a pipe: ") + std::strerror(errno), false;
    if (pipe2(failure, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return *error = std::string("cannot create a pipe: ") + std::strerror(errno), false;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        for (int fd : {out[0], out[1], failure[0], failure[1]}) close(fd);
        return *error = std::string("cannot start a process: ") + std::strerror(errno), false;
    }
    if (pid == 0) {
        // Only async-signal-safe calls here. The interrupt signals are blocked in this program; the
        // helper gets them back.
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        close(failure[0]);
        execvp(argv[0], argv.data());
        const int code = errno;
        (void)!write(failure[1], &code, sizeof code);
        _exit(127);
    }
    close(out[1]);
    close(failure[1]);
    int execError = 0;
    const bool execFailed = read(failure[0], &execError, sizeof execError) == sizeof execError;
    close(failure[0]);
    output->clear();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool timedOut = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        if (output->size() < kMaxOutput)
            output->append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    // A helper that closed its output may still run: it gets the rest of the time, then is killed.
    int status = 0;
    pid_t ended = 0;
    while (!timedOut && (ended = waitpid(pid, &status, WNOHANG)) == 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            timedOut = true;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended <= 0) {
        kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (execFailed)
        return *error = "cannot run " + program + ": " + std::strerror(execError), false;
    if (timedOut)
        return *error = program + " did not finish within " + std::to_string(timeoutMs) + " ms", false;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return *error =
                   program + (WIFEXITED(status) ? " exited with status " + std::to_string(WEXITSTATUS(status))
                                                : std::string(" was ended by a signal")),
               false;
    return true;
}

}  // namespace qlq::app
