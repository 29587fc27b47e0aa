#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/bridge_io.h"
#include "session.h"

namespace qlq::app {
namespace {

constexpr size_t kReadChunk = 16384;

std::string SystemText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool SetNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// EIO is how a pseudo-terminal master says that no program holds the terminal open.
ReadResult ReadInto(int fd, std::string& out) {
    char buffer[kReadChunk];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
        out.append(buffer, static_cast<size_t>(n));
        return ReadResult::kData;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return ReadResult::kNothing;
    return ReadResult::kClosed;
}

std::string LinkTarget(const std::string& path) {
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    return n < 0 ? std::string() : std::string(target, static_cast<size_t>(n));
}

}  // namespace

void WaitForEvents(std::vector<WaitItem>& items, int timeoutMs) {
    std::vector<pollfd> fds;
    for (const WaitItem& item : items)
        fds.push_back({item.fd, static_cast<short>(POLLIN | (item.wantWrite ? POLLOUT : 0)), 0});
    const int ready = poll(fds.data(), fds.size(), timeoutMs);
    if (ready < 0 && errno != EINTR)
        throw SessionError(SystemText("poll"));
    for (size_t i = 0; i < items.size(); ++i) {
        const short events = ready > 0 ? fds[i].revents : 0;
        items[i].readable = (events & POLLIN) != 0;
        items[i].writable = (events & POLLOUT) != 0;
        items[i].hangUp = (events & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }
}

PseudoTerminal::PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0)
        throw SessionError(SystemText("cannot create a pseudo-terminal"));
    const char* name = nullptr;
    termios mode{};
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 || !(name = ptsname(master_)) ||
        tcgetattr(master_, &mode) != 0) {
        const std::string error = SystemText("cannot set up the pseudo-terminal");
        close(master_);
        throw SessionError(error);
    }
    terminalPath_ = name;
    // Raw: no echo of the commands, no line editing, no translation of '\r'.
    cfmakeraw(&mode);
    tcsetattr(master_, TCSANOW, &mode);
}

PseudoTerminal::~PseudoTerminal() {
    close(master_);
}

ReadResult PseudoTerminal::Read(std::string& out) {
    return ReadInto(master_, out);
}

size_t PseudoTerminal::Write(const std::string& bytes) {
    const ssize_t n = write(master_, bytes.data(), bytes.size());
    return n > 0 ? static_cast<size_t>(n) : 0;
}

void PseudoTerminal::Discard() {
    tcflush(master_, TCIOFLUSH);
}

SymbolicLink::SymbolicLink(const std::string& path, const std::string& target)
    : path_(path), target_(target) {
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0) {
        if (!S_ISLNK(info.st_mode))
            throw SessionError(path + " exists and is not a symbolic link; it is left as it is");
        if (unlink(path.c_str()) != 0)
            throw SessionError(SystemText("cannot replace the link " + path));
    }
    if (symlink(target.c_str(), path.c_str()) != 0)
        throw SessionError(SystemText("cannot create the link " + path));
}

SymbolicLink::~SymbolicLink() {
    if (LinkTarget(path_) == target_)
        unlink(path_.c_str());
}

TcpConnection::~TcpConnection() {
    close(fd_);
}

ReadResult TcpConnection::Read(std::string& out) {
    return ReadInto(fd_, out);
}

long TcpConnection::Write(const std::string& bytes) {
    const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0)
        return static_cast<long>(n);
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

TcpListener::TcpListener(const std::string& address, uint16_t port) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1)
        throw SessionError(address + " is not an IPv4 address");
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0)
        throw SessionError(SystemText("cannot create a socket"));
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const std::string name = address + ":" + std::to_string(port);
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 || listen(fd_, 8) != 0) {
        const std::string error = SystemText("cannot listen on " + name);
        close(fd_);
        throw SessionError(error);
    }
}

TcpListener::~TcpListener() {
    close(fd_);
}

std::unique_ptr<TcpConnection> TcpListener::Accept() {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    const int fd = accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
    if (fd < 0)
        return nullptr;
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (!SetNonBlocking(fd)) {
        close(fd);
        return nullptr;
    }
    auto connection = std::make_unique<TcpConnection>(fd);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    connection->SetPeer(std::string(text) + ":" + std::to_string(ntohs(peer.sin_port)));
    return connection;
}

bool IsIpv4Address(const std::string& text) {
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

}  // namespace qlq::app
