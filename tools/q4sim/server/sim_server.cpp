#include "q4sim/server/sim_server.h"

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

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qlq::sim {
namespace {

constexpr size_t kReadSize = 8192;

bool MakeAddress(const std::string& address, sockaddr_in& sa, std::string& error) {
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(kDevicePort);
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
        error = "not an IPv4 address: " + address;
        return false;
    }
    return true;
}

// Writes everything, waiting while a non-blocking descriptor is full. False when the peer is gone.
bool WriteAll(int fd, const uint8_t* bytes, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n > 0) {
            bytes += n;
            size -= size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 1000) <= 0)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace

struct SimServer::Endpoint {
    enum class Kind { kTcp, kUdp, kPty } kind;
    std::string name;
    int fd = -1;        // listening socket, UDP socket or pty master
    int client = -1;    // TCP: the connected host
    int ptySlave = -1;  // held open so the master never reports a hang-up between hosts
    std::string link;
    sockaddr_in peer{};
    bool hasPeer = false;
    std::vector<uint8_t> datagram;
    std::unique_ptr<DeviceEngine> engine;
    // Pseudo-terminal with a line speed: the bytes on their way to the host and to the device.
    std::unique_ptr<LinePacer> toHost, toDevice;

    ~Endpoint() {
        for (int d : {fd, client, ptySlave})
            if (d >= 0)
                ::close(d);
        if (!link.empty())
            ::unlink(link.c_str());
    }
};

SimServer::SimServer(const DeviceOptions& options) : options_(options) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead_ = fds[0];
        wakeWrite_ = fds[1];
    }
}

SimServer::~SimServer() {
    endpoints_.clear();
    if (wakeRead_ >= 0)
        ::close(wakeRead_);
    if (wakeWrite_ >= 0)
        ::close(wakeWrite_);
}

void SimServer::Attach(Endpoint& e, const std::string& name) {
    e.name = name;
    // Every endpoint is a device of its own, so each keeps its own state file and CAN log: the first
    // the one named, the next ones that name with ".2", ".3", ... appended.
    DeviceOptions options = options_;
    for (std::string* path : {&options.stateFile, &options.canLogPath})
        if (!path->empty() && !endpoints_.empty())
            *path += "." + std::to_string(endpoints_.size() + 1);
    e.engine = std::make_unique<DeviceEngine>(options, clock_);
    Endpoint* ep = &e;
    e.engine->SetOutput([this, ep](const uint8_t* bytes, size_t size, bool endOfPacket) {
        if (ep->kind == Endpoint::Kind::kUdp) {
            ep->datagram.insert(ep->datagram.end(), bytes, bytes + size);
            if (!endOfPacket)
                return;
            // The host reads datagrams into a buffer of 1400 bytes, as the device sends them: a
            // longer packet goes in several, which the host's byte stream joins again.
            constexpr size_t kMaxDatagram = 1400;
            for (size_t at = 0; ep->hasPeer && at < ep->datagram.size(); at += kMaxDatagram)
                ::sendto(ep->fd, ep->datagram.data() + at, std::min(kMaxDatagram, ep->datagram.size() - at),
                         0, reinterpret_cast<const sockaddr*>(&ep->peer), sizeof ep->peer);
            ep->datagram.clear();
            return;
        }
        if (ep->toHost) {
            ep->toHost->Push(bytes, size, clock_.NowUs());
            return;
        }
        const int out = ep->kind == Endpoint::Kind::kTcp ? ep->client : ep->fd;
        if (out >= 0)
            WriteAll(out, bytes, size);
    });
    if (log_) {
        auto log = log_;
        e.engine->SetLog([log, name](const std::string& line) { log(name + " " + line); });
    }
}

bool SimServer::AddTcp(const std::string& address, std::string& error) {
    sockaddr_in sa;
    if (!MakeAddress(address, sa, error))
        return false;
    auto e = std::make_unique<Endpoint>();
    e->kind = Endpoint::Kind::kTcp;
    e->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    ::setsockopt(e->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (e->fd < 0 || ::bind(e->fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(e->fd, 4) != 0) {
        error = "cannot serve TCP on " + address + ": " + std::strerror(errno);
        return false;
    }
    Attach(*e, "tcp://" + address);
    endpoints_.push_back(std::move(e));
    return true;
}

bool SimServer::AddUdp(const std::string& address, std::string& error) {
    sockaddr_in sa;
    if (!MakeAddress(address, sa, error))
        return false;
    auto e = std::make_unique<Endpoint>();
    e->kind = Endpoint::Kind::kUdp;
    e->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (e->fd < 0 || ::bind(e->fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        error = "cannot serve UDP on " + address + ": " + std::strerror(errno);
        return false;
    }
    Attach(*e, "udp://" + address);
    endpoints_.push_back(std::move(e));
    return true;
}

bool SimServer::AddPty(const std::string& link, std::string& path, std::string& error) {
    if (!link.empty()) {
        const size_t slash = link.find_last_of('/');
        const std::string base = slash == std::string::npos ? link : link.substr(slash + 1);
        if (base.compare(0, 3, "tty") != 0) {
            error = "the pty link name must begin with \"tty\": " + link;
            return false;
        }
        struct stat st;
        if (::lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
            error = "refusing to replace " + link + ", which is not a symlink";
            return false;
        }
    }
    auto e = std::make_unique<Endpoint>();
    e->kind = Endpoint::Kind::kPty;
    e->fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (e->fd < 0 || ::grantpt(e->fd) != 0 || ::unlockpt(e->fd) != 0) {
        error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    char name[256];
    if (::ptsname_r(e->fd, name, sizeof name) != 0) {
        error = "cannot name the pseudo-terminal";
        return false;
    }
    path = name;
    e->ptySlave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (e->ptySlave >= 0) {
        termios t;
        if (::tcgetattr(e->ptySlave, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(e->ptySlave, TCSANOW, &t);
        }
    }
    ::fcntl(e->fd, F_SETFL, ::fcntl(e->fd, F_GETFL) | O_NONBLOCK);
    if (!link.empty()) {
        ::unlink(link.c_str());
        if (::symlink(name, link.c_str()) != 0) {
            error = "cannot make the symlink " + link + ": " + std::strerror(errno);
            return false;
        }
        e->link = link;
    }
    if (options_.lineSpeed != 0) {
        e->toHost = std::make_unique<LinePacer>(options_.lineSpeed);
        e->toDevice = std::make_unique<LinePacer>(options_.lineSpeed);
    }
    Attach(*e, "pty:" + path);
    endpoints_.push_back(std::move(e));
    return true;
}

void SimServer::Stop() {
    stop_ = true;
    if (wakeWrite_ >= 0) {
        const char b = 1;
        ssize_t ignored = ::write(wakeWrite_, &b, 1);
        (void)ignored;
    }
}

void SimServer::Serve(Endpoint& e, short revents) {
    uint8_t buffer[kReadSize];
    if (e.kind == Endpoint::Kind::kTcp) {
        if (revents & POLLIN) {
            const int c = ::accept4(e.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c >= 0) {
                // A new host: the old one is gone, as after a crash on its side.
                if (e.client >= 0)
                    ::close(e.client);
                e.client = c;
                const int on = 1;
                ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                e.engine->ResetSession();
            }
        }
        return;
    }
    if (!(revents & POLLIN))
        return;
    if (e.kind == Endpoint::Kind::kUdp) {
        for (;;) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n =
                ::recvfrom(e.fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0)
                return;
            e.peer = from;
            e.hasPeer = true;
            e.engine->Receive(buffer, size_t(n));
        }
    }
    const ssize_t n = ::read(e.fd, buffer, sizeof buffer);
    if (n > 0 && e.toDevice)
        e.toDevice->Push(buffer, size_t(n), clock_.NowUs());
    else if (n > 0)
        e.engine->Receive(buffer, size_t(n));
}

void SimServer::MoveDueLineBytes(Endpoint& e) {
    if (!e.toHost)
        return;
    std::vector<uint8_t> due;
    e.toDevice->TakeDue(clock_.NowUs(), due);
    if (!due.empty())
        e.engine->Receive(due.data(), due.size());
    due.clear();
    e.toHost->TakeDue(clock_.NowUs(), due);
    if (!due.empty())
        WriteAll(e.fd, due.data(), due.size());
}

void SimServer::Run() {
    while (!stop_) {
        std::vector<pollfd> fds;
        std::vector<std::pair<Endpoint*, bool>> owners;  // endpoint, is its TCP client
        fds.push_back({wakeRead_, POLLIN, 0});
        owners.push_back({nullptr, false});
        uint64_t wake = clock_.NowUs() + 100000;
        for (auto& e : endpoints_) {
            fds.push_back({e->fd, POLLIN, 0});
            owners.push_back({e.get(), false});
            if (e->client >= 0) {
                fds.push_back({e->client, POLLIN, 0});
                owners.push_back({e.get(), true});
            }
            wake = std::min(wake, e->engine->NextWakeUs());
            if (e->toHost)
                wake = std::min({wake, e->toHost->NextDueUs(), e->toDevice->NextDueUs()});
        }
        const uint64_t now = clock_.NowUs();
        const int timeoutMs = wake > now ? int((wake - now + 999) / 1000) : 0;
        if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            char drain[16];
            while (::read(wakeRead_, drain, sizeof drain) > 0) {
            }
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            Endpoint& e = *owners[i].first;
            if (owners[i].second) {
                uint8_t buffer[kReadSize];
                const ssize_t n = ::read(e.client, buffer, sizeof buffer);
                if (n > 0) {
                    e.engine->Receive(buffer, size_t(n));
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    ::close(e.client);
                    e.client = -1;
                }
            } else {
                Serve(e, fds[i].revents);
            }
        }
        for (auto& e : endpoints_) {
            MoveDueLineBytes(*e);
            e->engine->Poll();
        }
    }
}

}  // namespace qlq::sim
