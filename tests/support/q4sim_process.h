#pragma once
// Test fixture pieces for end-to-end tests: a loopback address of the test's own, and a q4sim
// simulator started as a child process on it.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace qlq {

// The simulator listens on this TCP and UDP port of its address.
constexpr int kQ4SimPort = 1302;

// An address 127.0.0.N (N >= 2) that no other test uses while the lease is held, across every test
// process on the machine: each address is guarded by a lock file, and an address whose port 1302 is
// already taken is skipped.
class LoopbackAddress {
  public:
    LoopbackAddress() = default;
    ~LoopbackAddress() { Release(); }
    LoopbackAddress(const LoopbackAddress&) = delete;
    LoopbackAddress& operator=(const LoopbackAddress&) = delete;

    // Takes the first free address; fails when all of 127.0.0.2 to .254 are in use.
    ::testing::AssertionResult Acquire();
    void Release();

    const std::string& text() const { return text_; }

  private:
    std::string text_;
    int lockFd_ = -1;
};

// A q4sim process on its own loopback address. The destructor stops it (SIGTERM, then SIGKILL).
class Q4SimProcess {
  public:
    Q4SimProcess() = default;
    ~Q4SimProcess() { Stop(); }
    Q4SimProcess(const Q4SimProcess&) = delete;
    Q4SimProcess& operator=(const Q4SimProcess&) = delete;

    // Starts `q4sim --tcp ADDRESS --udp ADDRESS <extraArgs>` and waits (bounded) until its TCP port
    // accepts a connection. On failure the message says why (no free address, the program exited,
    // the port never opened).
    ::testing::AssertionResult Start(const std::vector<std::string>& extraArgs = {});

    // Stops the simulator; returns its wait status, or -1 when it was not running.
    int Stop();

    // True while the child has not exited.
    bool Running();

    const std::string& address() const { return address_.text(); }
    std::string TcpDataPort() const { return "tcp://" + address(); }
    std::string UdpDataPort() const { return "udp://" + address(); }
    pid_t pid() const { return pid_; }

  private:
    LoopbackAddress address_;
    pid_t pid_ = -1;
    int exitStatus_ = -1;
};

// Connects to address:port over TCP once; true when the connection was accepted.
bool CanConnectTcp(const std::string& address, int port);

}  // namespace qlq
