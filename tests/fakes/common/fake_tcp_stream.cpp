/*
 * Carries a byte stream over one IPv4 TCP connection, with the Windows and POSIX socket calls
 * behind the same methods. Connect stores the socket in socket_, which SendAll and Receive then
 * use until Close sets it back to -1. Shutdown ends the traffic but keeps the descriptor, so Close
 * must still follow.
 */
#include "fake_tcp_stream.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using SocketLength = int;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace qlq::fake {

namespace {
#ifdef _WIN32
constexpr int kSendFlags = 0;
void CloseSocket(intptr_t s) {
    closesocket(static_cast<SOCKET>(s));
}
int PollOne(intptr_t s, int timeoutMs) {
    WSAPOLLFD p{static_cast<SOCKET>(s), POLLRDNORM, 0};
    return WSAPoll(&p, 1, timeoutMs);
}
#else
constexpr int kSendFlags = MSG_NOSIGNAL;  // a peer gone is an error, not a signal
void CloseSocket(intptr_t s) {
    close(static_cast<int>(s));
}
#endif
}  // namespace

bool TcpStream::Connect(const std::string& host, uint16_t port) {
    // Drops an earlier connection first, so connecting again leaks no descriptor.
    Close();
#ifdef _WIN32
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
        return false;
    const auto s = socket(AF_INET, SOCK_STREAM, 0);
    if (static_cast<intptr_t>(s) < 0)
        return false;
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        CloseSocket(static_cast<intptr_t>(s));
        return false;
    }
    // Sends small writes at once instead of holding them back to be merged.
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof(one));
    socket_ = static_cast<intptr_t>(s);
    return true;
}

void TcpStream::Close() {
    if (socket_ >= 0)
        CloseSocket(socket_);
    socket_ = -1;
    // A new socket starts with no time-out; a stale value here would make Receive skip setting it
    // and block without limit.
    receiveTimeoutMs_ = 0;
}

void TcpStream::Shutdown() {
#ifdef _WIN32
    shutdown(static_cast<SOCKET>(socket_), SD_BOTH);
#else
    shutdown(static_cast<int>(socket_), SHUT_RDWR);
#endif
}

bool TcpStream::IsOpen() const {
    return socket_ >= 0;
}

bool TcpStream::SendAll(const uint8_t* data, size_t length) {
    while (length > 0) {
        // send may take only part of the data, so the loop goes on from the first unsent byte.
        const int sent = static_cast<int>(
            send(socket_, reinterpret_cast<const char*>(data), static_cast<int>(length), kSendFlags));
        if (sent <= 0)
            return false;
        data += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

#ifdef _WIN32
int TcpStream::Receive(uint8_t* data, size_t capacity, int timeoutMs) {
    const int ready = PollOne(socket_, timeoutMs);
    if (ready == 0)
        return 0;
    if (ready < 0)
        return -1;
    const int got =
        static_cast<int>(recv(socket_, reinterpret_cast<char*>(data), static_cast<int>(capacity), 0));
    // recv gives 0 when the peer has closed, which is reported as -1 because 0 already means
    // time-out.
    return got > 0 ? got : -1;
}
#else
// One system call per receive, as a USB stack's wait for a transfer is one: a blocking recv under
// the socket's receive time-out, set again only when it changes.
int TcpStream::Receive(uint8_t* data, size_t capacity, int timeoutMs) {
    int flags = 0;
    // A zero SO_RCVTIMEO would mean waiting forever, so zero and below poll without blocking
    // instead.
    if (timeoutMs <= 0) {
        flags = MSG_DONTWAIT;
    } else if (timeoutMs != receiveTimeoutMs_) {
        // 1500 ms becomes 1 s and 500000 us.
        const timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        if (setsockopt(static_cast<int>(socket_), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)) != 0)
            return -1;
        receiveTimeoutMs_ = timeoutMs;
    }
    const ssize_t got = recv(static_cast<int>(socket_), data, capacity, flags);
    // An interrupted wait also counts as a time-out, so 0 can come back early.
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return 0;
    return got > 0 ? static_cast<int>(got) : -1;
}
#endif

}  // namespace qlq::fake
