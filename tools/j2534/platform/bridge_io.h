#pragma once
// What the CAN bridges need from the operating system (Linux): a pseudo-terminal for slcan with a
// symbolic link to it, TCP for socketcand, and a wait on several of them at once. The bridges run
// on one thread; every call here returns without blocking, except WaitForEvents.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qlq::app {

// What a read found: bytes (maybe none yet), or the other side gone.
enum class ReadResult { kData, kNothing, kClosed };

// A descriptor to wait on; the flags say what it is ready for afterwards.
struct WaitItem {
    int fd = -1;
    bool wantWrite = false;
    bool readable = false;
    bool writable = false;
    bool hangUp = false;  // the other side closed (a pseudo-terminal no program holds open)
};

// Waits up to timeoutMs (0: only looks) until one of `items` is ready; SessionError when the system
// call fails.
void WaitForEvents(std::vector<WaitItem>& items, int timeoutMs);

// A pseudo-terminal in raw mode. The bridge holds the master side; a client opens the terminal by its
// path. While no program has it open, the master reports a hang-up.
class PseudoTerminal {
  public:
    PseudoTerminal();  // SessionError when the system has no pseudo-terminal to give
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::string& terminalPath() const { return terminalPath_; }
    int fd() const { return master_; }
    ReadResult Read(std::string& out);
    // Writes as much of `bytes` as the terminal takes now; returns how many.
    size_t Write(const std::string& bytes);
    // Forgets what the terminal holds in either direction (what a departed client left).
    void Discard();

  private:
    int master_ = -1;
    std::string terminalPath_;
};

// A symbolic link at `path` to `target`, removed again by the destructor if it still points there.
// An existing file at `path` is replaced only when it is a symbolic link (SessionError otherwise).
class SymbolicLink {
  public:
    SymbolicLink(const std::string& path, const std::string& target);
    ~SymbolicLink();
    SymbolicLink(const SymbolicLink&) = delete;
    SymbolicLink& operator=(const SymbolicLink&) = delete;

  private:
    std::string path_, target_;
};

// One accepted TCP connection (TCP_NODELAY, non-blocking).
class TcpConnection {
  public:
    explicit TcpConnection(int fd) : fd_(fd) {}
    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    int fd() const { return fd_; }
    const std::string& peer() const { return peer_; }
    void SetPeer(std::string peer) { peer_ = std::move(peer); }
    ReadResult Read(std::string& out);
    // How many bytes of `bytes` the connection took now; -1 when the peer is gone.
    long Write(const std::string& bytes);

  private:
    int fd_;
    std::string peer_;
};

// A listening TCP socket on an IPv4 address and port.
class TcpListener {
  public:
    TcpListener(const std::string& address, uint16_t port);  // SessionError with the reason
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    int fd() const { return fd_; }
    // The next waiting connection, or null when there is none.
    std::unique_ptr<TcpConnection> Accept();

  private:
    int fd_ = -1;
};

// True when `text` is a dotted IPv4 address.
bool IsIpv4Address(const std::string& text);

}  // namespace qlq::app
