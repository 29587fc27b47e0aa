/*
 * Runs a q4sim process for a test on a loopback address leased to it alone. Start takes the lease,
 * forks the simulator and polls until its TCP port accepts a connection; Running polls and reaps
 * the child; Stop ends it and gives the address back. They share pid_, which is -1 when there is
 * no child, and exitStatus_, which keeps the raw wait status from the reaping until Stop returns
 * it.
 */
#include "q4sim_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace qlq {
namespace {

using Clock = std::chrono::steady_clock;

// Start's time-out message prints this count followed by "s", so the unit must stay seconds.
constexpr auto kStartBound = std::chrono::seconds(15);
constexpr auto kStopBound = std::chrono::seconds(5);
constexpr auto kPollInterval = std::chrono::milliseconds(10);

sockaddr_in SocketAddress(const std::string& address, int port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    return sa;
}

// True when nothing is bound to address:port for `type` (a q4sim left over from a killed run would be).
bool PortFree(const std::string& address, int type) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in sa = SocketAddress(address, kQ4SimPort);
    // The bind is only a probe: it fails while another socket holds the port, and closing fd frees
    // the port again for the simulator.
    bool free = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    close(fd);
    return free;
}

// Loopback addresses belong to the whole machine, so their leases live in one place for every
// process, whatever TMPDIR a test or script has set for itself.
std::string LockDirectory() {
    return "/tmp";
}

// Takes the raw status from waitpid, not an exit code: on Linux 256 reads "exited with status 1"
// and 9 reads "was killed by signal 9".
std::string DescribeStatus(int status) {
    if (WIFEXITED(status))
        return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "was killed by signal " + std::to_string(WTERMSIG(status));
    return "stopped";
}

}  // namespace

::testing::AssertionResult LoopbackAddress::Acquire() {
    Release();
    for (int n = 2; n <= 254; ++n) {
        std::string address = "127.0.0." + std::to_string(n);
        std::string lockPath = LockDirectory() + "/qlq432-loopback-" + address + ".lock";
        // O_CLOEXEC keeps the simulator from inheriting this descriptor; an inherited copy would
        // hold the lock even after Release closes ours.
        int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            continue;
        // The lock comes before the port probes, so two processes never probe the same address at
        // once and mistake each other's bind for a simulator. LOCK_NB moves on to the next address
        // instead of waiting. The kernel drops the lock when its holder dies, so a leftover lock
        // file does not block an address.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            continue;
        }
        if (!PortFree(address, SOCK_STREAM) || !PortFree(address, SOCK_DGRAM)) {
            close(fd);
            continue;
        }
        text_ = address;
        lockFd_ = fd;
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no free loopback address in 127.0.0.2 to 127.0.0.254";
}

void LoopbackAddress::Release() {
    if (lockFd_ >= 0)
        close(lockFd_);  // closing drops the lock
    lockFd_ = -1;
    text_.clear();
}

// The connection is closed at once without sending anything, so each successful check shows up at
// the listener as a brief, empty connection.
bool CanConnectTcp(const std::string& address, int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in sa = SocketAddress(address, port);
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    close(fd);
    return connected;
}

::testing::AssertionResult Q4SimProcess::Start(const std::vector<std::string>& extraArgs) {
    // Ends an earlier run and drops its lease, so one object can be started repeatedly, possibly
    // on a different address each time.
    Stop();
    ::testing::AssertionResult leased = address_.Acquire();
    if (!leased)
        return leased;

    std::vector<std::string> args = {Q4SIM_PATH, "--tcp", address(), "--udp", address()};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);

    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0)
        return ::testing::AssertionFailure() << "fork failed: " << std::strerror(errno);
    if (pid == 0) {
        // A simulator must not outlive a test process that crashed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    pid_ = pid;
    exitStatus_ = -1;

    const auto deadline = Clock::now() + kStartBound;
    while (Clock::now() < deadline) {
        // Checked before connecting, so a simulator that exits early is reported with its status
        // instead of using up the whole start bound. Running has just stored that status in
        // exitStatus_.
        if (!Running()) {
            return ::testing::AssertionFailure()
                   << Q4SIM_PATH << " on " << address() << " " << DescribeStatus(exitStatus_)
                   << " before its TCP port opened";
        }
        if (CanConnectTcp(address(), kQ4SimPort))
            return ::testing::AssertionSuccess();
        std::this_thread::sleep_for(kPollInterval);
    }
    Stop();
    return ::testing::AssertionFailure() << "q4sim did not accept TCP connections on " << address_.text()
                                         << ":" << kQ4SimPort << " within " << kStartBound.count() << " s";
}

// Not a plain query: the call that finds the child ended also reaps it, saves its status and
// clears pid_, so later calls return false without touching a process id the system may reuse.
bool Q4SimProcess::Running() {
    if (pid_ < 0)
        return false;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == 0)
        return true;
    exitStatus_ = r == pid_ ? status : -1;
    pid_ = -1;
    return false;
}

// Asks with SIGTERM first and uses SIGKILL only after kStopBound. Returns the raw wait status, so
// on Linux an exit code of 3 comes back as 768, and -1 when there is no status to report.
int Q4SimProcess::Stop() {
    if (Running()) {
        kill(pid_, SIGTERM);
        const auto deadline = Clock::now() + kStopBound;
        while (Running() && Clock::now() < deadline) std::this_thread::sleep_for(kPollInterval);
        if (Running()) {
            kill(pid_, SIGKILL);
            int status = 0;
            if (waitpid(pid_, &status, 0) == pid_)
                exitStatus_ = status;
            pid_ = -1;
        }
    }
    // Released only after the child is gone; otherwise another test could lease the address while
    // its ports are still bound.
    address_.Release();
    int status = exitStatus_;
    exitStatus_ = -1;
    return status;
}

}  // namespace qlq
