/*
 * Runs a program as a child process and gathers its exit code and printed text for a test. Start
 * forks and execs with stdout and stderr sent to two temporary files, which WaitForOutput and Wait
 * read back by path, so a talkative child cannot block on a full pipe. Wait reaps the child and
 * resets pid_; after that Signal does nothing and another Wait returns an empty result.
 */
#include "program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace qlq {
namespace {

std::string TempFile() {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/qlq432-program-XXXXXX";
    // mkstemp writes the unique name over the X characters in place, so it needs a writable
    // buffer, and pattern then holds the real path.
    const int fd = mkstemp(&pattern[0]);
    if (fd < 0)
        return "";
    close(fd);
    return pattern;
}

std::string Contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

ProgramRun::~ProgramRun() {
    // With a zero bound Wait polls once and kills a program that is still running. The files are
    // unlinked only after that, since Wait reads them.
    if (pid_ > 0)
        Wait(std::chrono::milliseconds(0));
    if (!outPath_.empty())
        unlink(outPath_.c_str());
    if (!errPath_.empty())
        unlink(errPath_.c_str());
}

::testing::AssertionResult ProgramRun::Start(const std::vector<std::string>& argv) {
    outPath_ = TempFile();
    errPath_ = TempFile();
    if (outPath_.empty() || errPath_.empty())
        return ::testing::AssertionFailure() << "no temporary files";
    // pointers refers into args, so args must not change before execv. Building both before fork
    // keeps allocation out of the child, where a lock held by another thread would stay locked.
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    for (std::string& arg : args) pointers.push_back(&arg[0]);
    pointers.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0)
        return ::testing::AssertionFailure() << "fork failed: " << std::strerror(errno);
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after prctl; a different parent id means
        // it died before that.
        if (getppid() != parent)
            _exit(127);
        const int out = open(outPath_.c_str(), O_WRONLY | O_TRUNC);
        const int err = open(errPath_.c_str(), O_WRONLY | O_TRUNC);
        if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0)
            _exit(127);
        execv(pointers[0], pointers.data());
        // Reached only when execv fails. Start still reports success, and the caller sees exitCode
        // 127 from Wait.
        _exit(127);
    }
    pid_ = pid;
    return ::testing::AssertionSuccess();
}

bool ProgramRun::WaitForOutput(const std::string& text, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    do {
        if (Contents(outPath_).find(text) != std::string::npos ||
            Contents(errPath_).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

void ProgramRun::Signal(int signal) {
    if (pid_ > 0)
        kill(pid_, signal);
}

ProgramOutput ProgramRun::Wait(std::chrono::milliseconds bound) {
    ProgramOutput result;
    if (pid_ <= 0)
        return result;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Zero means the child was still running at the deadline. The blocking waitpid reaps it after
    // SIGKILL, and the -1 skips the decoding below, so exitCode keeps its default of -1.
    if (done == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        status = -1;
    }
    pid_ = -1;
    if (status != -1 && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    result.out = Contents(outPath_);
    result.err = Contents(errPath_);
    return result;
}

ProgramOutput RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds bound) {
    ProgramRun run;
    const ::testing::AssertionResult started = run.Start(argv);
    if (!started) {
        ProgramOutput failed;
        failed.err = started.message();
        return failed;
    }
    return run.Wait(bound);
}

}  // namespace qlq
