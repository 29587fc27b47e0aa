#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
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

std::string ResolveProgram(const std::string& program, std::string* error) {
    if (program.empty())
        return *error = "no program named", "";
    std::vector<std::string> candidates;
    if (program.find('/') != std::string::npos) {
        candidates.push_back(program);
    } else {
        const char* path = std::getenv("PATH");
        std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
        for (size_t start = 0; start <= folders.size();) {
            size_t end = folders.find(':', start);
            if (end == std::string::npos)
                end = folders.size();
            const std::string folder = folders.substr(start, end - start);
            candidates.push_back((folder.empty() ? "." : folder) + "/" + program);
            start = end + 1;
        }
    }
    // The reason of the first candidate that exists, as a shell would report it.
    std::string reason;
    for (const std::string& candidate : candidates) {
        struct stat info {};
        if (stat(candidate.c_str(), &info) != 0)
            continue;
        if (!S_ISREG(info.st_mode)) {
            if (reason.empty())
                reason = candidate + (S_ISDIR(info.st_mode) ? " is a directory" : " is not a regular file");
            continue;
        }
        if (access(candidate.c_str(), X_OK) != 0) {
            if (reason.empty())
                reason = candidate + " is not executable";
            continue;
        }
        return candidate;
    }
    if (reason.empty()) {
        reason = program + ": no such file";
        if (program.find('/') == std::string::npos) {
            reason += " in PATH";
            struct stat info {};
            if (stat(program.c_str(), &info) == 0)
                reason += "; for the one in this folder write ./" + program;
        }
    }
    *error = reason;
    return "";
}

namespace {

// Reads what `fd` holds now, at most `budget` bytes, without waiting; false once the writers closed
// it or it failed. Bytes past `limit` are read and dropped.
bool ReadAvailable(int fd, std::string* output, size_t limit, size_t budget) {
    char buffer[4096];
    for (size_t taken = 0; taken < budget;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            taken += static_cast<size_t>(n);
            if (output->size() < limit)
                output->append(buffer, std::min(static_cast<size_t>(n), limit - output->size()));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

// True once `pid` has ended; it stays a zombie, so that its process group cannot be taken over by
// another process before it is killed.
bool Ended(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

}  // namespace

bool RunHelperProgram(const std::string& path, const std::vector<std::string>& arguments, uint32_t timeoutMs,
                      std::string* output, std::string* error) {
    constexpr size_t kMaxOutput = 64 * 1024;
    constexpr int kPollSliceMs = 20;          // how soon the end of the program is seen
    constexpr size_t kMaxDrain = 1u << 20;    // far above any pipe's capacity
    constexpr size_t kReadSlice = 64 * 1024;  // read per turn while it runs, so that the clock is seen
    std::vector<char*> argv;
    std::vector<std::string> words{path};
    words.insert(words.end(), arguments.begin(), arguments.end());
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    int out[2];
    int failure[2];  // the child reports a failed exec through this close-on-exec pipe
    if (pipe2(out, O_CLOEXEC) != 0)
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
        // helper gets them back. Its own process group lets everything it starts be killed at once.
        setpgid(0, 0);
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        dup2(out[1], STDOUT_FILENO);  // dup2 clears close-on-exec on the copy
        execv(argv[0], argv.data());
        const int code = errno;
        (void)!write(failure[1], &code, sizeof code);
        _exit(127);
    }
    setpgid(pid, pid);  // also here, so that the group exists whichever of the two runs first
    close(out[1]);
    close(failure[1]);
    int execError = 0;
    const bool execFailed = read(failure[0], &execError, sizeof execError) == sizeof execError;
    close(failure[0]);
    fcntl(out[0], F_SETFL, fcntl(out[0], F_GETFL) | O_NONBLOCK);
    output->clear();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool timedOut = false, interrupted = false, open = true;
    for (;;) {
        // Checked before the read: what the program wrote before it ended is in the pipe by then.
        const bool ended = Ended(pid);
        // After the end the pipe holds at most its capacity of the program's output; more can only
        // come from something it left running.
        if (open)
            open = ReadAvailable(out[0], output, kMaxOutput, ended ? kMaxDrain : kReadSlice);
        if (ended)
            break;
        // Ctrl+C reaches only this program (the helper has a process group of its own).
        if (InterruptRequested()) {
            interrupted = true;
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        const int wait = static_cast<int>(std::min<long long>(left, kPollSliceMs));
        if (open) {
            pollfd p{out[0], POLLIN, 0};
            poll(&p, 1, wait);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        }
    }
    close(out[0]);
    // The program, or what it left running, is not needed any more.
    kill(-pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (execFailed)
        return *error = "cannot run " + path + ": " + std::strerror(execError) +
                        (execError == ENOEXEC ? " (a script needs a #! line naming its interpreter)" : ""),
               false;
    if (interrupted)
        return *error = path + " was stopped: interrupted", false;
    if (timedOut)
        return *error = path + " did not finish within " + std::to_string(timeoutMs) + " ms", false;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return *error =
                   path + (WIFEXITED(status) ? " exited with status " + std::to_string(WEXITSTATUS(status))
                                             : std::string(" was ended by a signal")),
               false;
    return true;
}

}  // namespace qlq::app
