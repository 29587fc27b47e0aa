#include "dataport/platform/socket_api.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "dataport/platform/sockaddr_codec.h"
#include "dataport/platform/socket_system_error.h"

namespace qlq {
namespace sockets {

namespace {

Error MapErrno(int error) {
    switch (error) {
        case EWOULDBLOCK:
#if EAGAIN != EWOULDBLOCK
        case EAGAIN:
#endif
            return Error::WouldBlock;
        case EINPROGRESS:
            return Error::InProgress;
        case EALREADY:
            return Error::Already;
        case ENOTCONN:
            return Error::NotConnected;
        case EMSGSIZE:
            return Error::MessageSize;
        case ECONNABORTED:
            return Error::ConnectionAborted;
        case ECONNRESET:
        case EPIPE:  // sending after the peer closed; Winsock says WSAECONNRESET / WSAECONNABORTED
            return Error::ConnectionReset;
        default:
            return Error::Other;
    }
}

Error LastError() {
    const int error = errno;
    NoteSystemError(static_cast<uint32_t>(error));
    return MapErrno(error);
}

using SystemSocket = int;
using NameLength = socklen_t;
constexpr SystemSocket kInvalidSystemSocket = -1;
constexpr int kSocketTypeFlags = SOCK_CLOEXEC;
// No call may block or raise SIGPIPE, whatever the socket's mode (see ReceiveWithin).
constexpr int kSendFlags = MSG_NOSIGNAL | MSG_DONTWAIT;
constexpr int kReceiveFlags = MSG_DONTWAIT;

SystemSocket Native(Handle handle) {
    return static_cast<SystemSocket>(handle);
}

size_t SystemLength(uint32_t length) {
    return length;
}

// A non-blocking connect under way is EINPROGRESS here and WSAEWOULDBLOCK on Winsock.
Error ConnectError() {
    return errno == EINPROGRESS ? Error::WouldBlock : LastError();
}

SystemSocket AcceptSocket(SystemSocket listener) {
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

Readiness Poll(Handle handle, short events, uint32_t waitMs, short* revents) {
    pollfd entry;
    entry.fd = Native(handle);
    entry.events = events;
    entry.revents = 0;
    // A signal ends poll early; the wait goes on with the time left, not the whole time again, or
    // an application with a periodic signal would never see the wait end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    int timeout = waitMs > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(waitMs);
    int result;
    while ((result = poll(&entry, 1, timeout)) < 0 && errno == EINTR) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        timeout = left.count() <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left.count(), 0x7FFFFFFF));
    }
    if (result < 0) {
        NoteSystemError(static_cast<uint32_t>(errno));
        return Readiness::Error;
    }
    *revents = entry.revents;
    return result == 0 ? Readiness::Timeout : Readiness::Ready;
}

}  // namespace

// POSIX sockets need no process-wide initialisation, unlike Winsock with its WSAStartup.
bool Startup() {
    return true;
}

Error Close(Handle handle) {
    return close(Native(handle)) == 0 ? Error::None : LastError();
}

Error SetNonBlocking(Handle handle, bool nonBlocking) {
    const int flags = fcntl(Native(handle), F_GETFL, 0);
    if (flags < 0)
        return LastError();
    const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(Native(handle), F_SETFL, wanted) == 0 ? Error::None : LastError();
}

Readiness WaitReadable(Handle handle, uint32_t waitMs) {
    short revents = 0;
    const Readiness result = Poll(handle, POLLIN, waitMs, &revents);
    if (result != Readiness::Ready)
        return result;
    // A closed or failed socket is readable: the next receive reports it.
    return (revents & (POLLIN | POLLHUP | POLLERR)) ? Readiness::Ready : Readiness::Timeout;
}

Readiness WaitWritable(Handle handle, uint32_t waitMs) {
    short revents = 0;
    const Readiness result = Poll(handle, POLLOUT, waitMs, &revents);
    if (result != Readiness::Ready)
        return result;
    return (revents & POLLOUT) ? Readiness::Ready : Readiness::Timeout;
}

Readiness WaitConnected(Handle handle, uint32_t waitMs) {
    short revents = 0;
    const Readiness result = Poll(handle, POLLOUT, waitMs, &revents);
    if (result != Readiness::Ready)
        return result;
    int error = 0;
    socklen_t length = sizeof(error);
    if (getsockopt(Native(handle), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        NoteSystemError(static_cast<uint32_t>(errno));
        return Readiness::Error;
    }
    if (error != 0 || (revents & (POLLERR | POLLHUP))) {
        NoteSystemError(static_cast<uint32_t>(error));
        return Readiness::Failed;
    }
    return (revents & POLLOUT) ? Readiness::Ready : Readiness::Timeout;
}

Error ReceiveWithin(Handle handle, uint8_t* buffer, uint32_t capacity, uint32_t* count, uint32_t waitMs,
                    ReceiveNote* note) {
    *count = 0;
    uint32_t* const armedMs = &note->armedMs;
    if (waitMs == 0)
        return Receive(handle, buffer, capacity, count);
    // A blocking recv with SO_RCVTIMEO is the whole wait in one system call; the time-out is set
    // again only when the wait changes. A socket that cannot be set up so waits with a poll.
    const auto pollThenReceive = [&] {
        if (WaitReadable(handle, waitMs) != Readiness::Ready)
            return Error::WouldBlock;
        return Receive(handle, buffer, capacity, count);
    };
    if (*armedMs == kReceiveNotArmed && SetNonBlocking(handle, false) != Error::None)
        return pollThenReceive();
    if (*armedMs != waitMs) {
        timeval wait;
        wait.tv_sec = static_cast<time_t>(waitMs / 1000);
        wait.tv_usec = static_cast<suseconds_t>(waitMs % 1000) * 1000;
        if (setsockopt(Native(handle), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait)) != 0) {
            *armedMs = 0;  // blocking now, with a time-out that is not known: set it on the next call
            return pollThenReceive();
        }
        *armedMs = waitMs;
    }
    const auto start = std::chrono::steady_clock::now();
    const ssize_t received = recv(Native(handle), buffer, capacity, 0);
    if (received >= 0) {
        *count = static_cast<uint32_t>(received);
        return Error::None;
    }
    if (errno != EINTR)
        return LastError();
    // A signal cuts the wait short whatever SA_RESTART says; the rest of it is waited out.
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const uint32_t left = waited.count() >= waitMs ? 0 : waitMs - static_cast<uint32_t>(waited.count());
    if (left > 0 && WaitReadable(handle, left) != Readiness::Ready)
        return Error::WouldBlock;
    return Receive(handle, buffer, capacity, count);
}

void ForgetReceiveNote(ReceiveNote* note) {
    *note = ReceiveNote();
}

Error ReceiveFrom(Handle handle, uint8_t* buffer, uint32_t capacity, uint32_t* count, Endpoint* from) {
    *count = 0;
    sockaddr_storage storage;
    std::memset(&storage, 0, sizeof(storage));
    iovec part;
    part.iov_base = buffer;
    part.iov_len = capacity;
    msghdr message;
    std::memset(&message, 0, sizeof(message));
    message.msg_name = &storage;
    message.msg_namelen = sizeof(storage);
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    const ssize_t received = recvmsg(Native(handle), &message, MSG_DONTWAIT);
    if (received < 0)
        return LastError();
    // Winsock refuses an oversized datagram; do the same rather than hand out a cut one.
    if (message.msg_flags & MSG_TRUNC)
        return OwnFailure(Error::MessageSize);
    *count = static_cast<uint32_t>(received);
    if (from != nullptr && !codec::FromSockaddr(storage, message.msg_namelen, from))
        *from = Endpoint();
    return Error::None;
}

}  // namespace sockets
}  // namespace qlq

#include "dataport/platform/bsd_socket_common.inl"
