#include "dataport/platform/socket_api.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "dataport/platform/bluetooth_api.h"
#include "dataport/platform/sockaddr_codec.h"

namespace qlq {
namespace sockets {

namespace {

Error MapError(int error) {
    switch (error) {
        case WSAEWOULDBLOCK:
            return Error::WouldBlock;
        case WSAEINPROGRESS:
            return Error::InProgress;
        case WSAEALREADY:
            return Error::Already;
        case WSAENOTCONN:
            return Error::NotConnected;
        case WSAEMSGSIZE:
            return Error::MessageSize;
        case WSAECONNABORTED:
            return Error::ConnectionAborted;
        case WSAECONNRESET:
            return Error::ConnectionReset;
        case WSAHOST_NOT_FOUND:
            return Error::HostNotFound;
        case WSANOTINITIALISED:
            return Error::NotInitialised;
        case WSAEAFNOSUPPORT:
        case WSAEPROTONOSUPPORT:
            return Error::Unsupported;
        default:
            return Error::Other;
    }
}

Error LastError() {
    return MapError(WSAGetLastError());
}

SOCKET Sock(Handle handle) {
    return static_cast<SOCKET>(handle);
}

int Length(uint32_t length) {
    return length > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(length);
}

// One select on the socket for the given sets; `*inWrite` / `*inExcept` report membership after it.
Readiness Select(Handle handle, bool read, bool write, bool except, uint32_t waitMs, bool* inRead,
                 bool* inWrite, bool* inExcept) {
    fd_set readSet, writeSet, exceptSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&exceptSet);
    if (read)
        FD_SET(Sock(handle), &readSet);
    if (write)
        FD_SET(Sock(handle), &writeSet);
    if (except)
        FD_SET(Sock(handle), &exceptSet);
    timeval timeout;
    timeout.tv_sec = static_cast<long>(waitMs / 1000);
    timeout.tv_usec = static_cast<long>((waitMs % 1000) * 1000);
    const int result = select(0, read ? &readSet : nullptr, write ? &writeSet : nullptr,
                              except ? &exceptSet : nullptr, &timeout);
    if (result == SOCKET_ERROR)
        return Readiness::Error;
    *inRead = read && FD_ISSET(Sock(handle), &readSet);
    *inWrite = write && FD_ISSET(Sock(handle), &writeSet);
    *inExcept = except && FD_ISSET(Sock(handle), &exceptSet);
    return result == 0 ? Readiness::Timeout : Readiness::Ready;
}

using NameQuery = int(WSAAPI*)(SOCKET, sockaddr*, int*);

Error QueryName(Handle handle, NameQuery query, Endpoint* endpoint) {
    sockaddr_storage storage;
    int length = sizeof(storage);
    if (query(Sock(handle), reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return LastError();
    return codec::FromSockaddr(storage, length, endpoint) ||
                   DecodeBluetoothAddress(&storage, size_t(length), endpoint)
               ? Error::None
               : Error::Unsupported;
}

}  // namespace

bool Startup() {
    // Started once for the process and never shut down: ports may live until unload.
    static bool started = false;
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return started;
}

Error Open(Family family, Kind kind, Handle* handle) {
    *handle = kInvalidHandle;
    if (kind == Kind::Rfcomm)
        return ActiveBluetooth().OpenRfcomm(handle);
    const int systemFamily = codec::SystemFamily(family);
    if (systemFamily < 0)
        return Error::Unsupported;
    const int type = kind == Kind::Stream ? SOCK_STREAM : SOCK_DGRAM;
    const int protocol = kind == Kind::Stream ? IPPROTO_TCP : IPPROTO_UDP;
    const SOCKET s = socket(systemFamily, type, protocol);
    if (s == INVALID_SOCKET)
        return LastError();
    *handle = static_cast<Handle>(s);
    return Error::None;
}

Error Close(Handle handle) {
    return closesocket(Sock(handle)) == 0 ? Error::None : LastError();
}

Error SetNonBlocking(Handle handle, bool nonBlocking) {
    u_long value = nonBlocking ? 1 : 0;
    return ioctlsocket(Sock(handle), FIONBIO, &value) == 0 ? Error::None : LastError();
}

Error SetNoDelay(Handle handle, bool noDelay) {
    const int value = noDelay ? 1 : 0;
    return setsockopt(Sock(handle), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&value),
                      sizeof(value)) == 0
               ? Error::None
               : LastError();
}

Error Connect(Handle handle, const Endpoint& target) {
    if (target.family == Family::Bluetooth)
        return ActiveBluetooth().ConnectRfcomm(handle, target);
    sockaddr_storage storage;
    socklen_t length = 0;
    if (!codec::ToSockaddr(target, &storage, &length))
        return Error::Unsupported;
    if (connect(Sock(handle), reinterpret_cast<const sockaddr*>(&storage), length) == 0)
        return Error::None;
    return LastError();
}

Readiness WaitReadable(Handle handle, uint32_t waitMs) {
    bool inRead = false, inWrite = false, inExcept = false;
    const Readiness result = Select(handle, true, false, false, waitMs, &inRead, &inWrite, &inExcept);
    if (result != Readiness::Ready)
        return result;
    return inRead ? Readiness::Ready : Readiness::Timeout;
}

Readiness WaitWritable(Handle handle, uint32_t waitMs) {
    bool inRead = false, inWrite = false, inExcept = false;
    const Readiness result = Select(handle, false, true, false, waitMs, &inRead, &inWrite, &inExcept);
    if (result != Readiness::Ready)
        return result;
    return inWrite ? Readiness::Ready : Readiness::Timeout;
}

Readiness WaitConnected(Handle handle, uint32_t waitMs) {
    // Winsock reports a failed non-blocking connect in the exception set.
    bool inRead = false, inWrite = false, inExcept = false;
    const Readiness result = Select(handle, false, true, true, waitMs, &inRead, &inWrite, &inExcept);
    if (result != Readiness::Ready)
        return result;
    if (inExcept)
        return Readiness::Failed;
    return inWrite ? Readiness::Ready : Readiness::Timeout;
}

Error Send(Handle handle, const uint8_t* buffer, uint32_t length, uint32_t* count) {
    *count = 0;
    const int sent = send(Sock(handle), reinterpret_cast<const char*>(buffer), Length(length), 0);
    if (sent == SOCKET_ERROR)
        return LastError();
    *count = static_cast<uint32_t>(sent);
    return Error::None;
}

Error Receive(Handle handle, uint8_t* buffer, uint32_t capacity, uint32_t* count) {
    *count = 0;
    const int received = recv(Sock(handle), reinterpret_cast<char*>(buffer), Length(capacity), 0);
    if (received == SOCKET_ERROR)
        return LastError();
    *count = static_cast<uint32_t>(received);
    return Error::None;
}

Error ReceiveWithin(Handle handle, uint8_t* buffer, uint32_t capacity, uint32_t* count, uint32_t waitMs,
                    uint32_t*) {
    // Winsock leaves a socket whose receive timed out in an undefined state, so the wait is a select.
    *count = 0;
    if (waitMs != 0 && WaitReadable(handle, waitMs) != Readiness::Ready)
        return Error::WouldBlock;
    return Receive(handle, buffer, capacity, count);
}

Error SendTo(Handle handle, const uint8_t* buffer, uint32_t length, const Endpoint& target, uint32_t* count) {
    *count = 0;
    sockaddr_storage storage;
    socklen_t addressLength = 0;
    if (!codec::ToSockaddr(target, &storage, &addressLength))
        return Error::Unsupported;
    const int sent = sendto(Sock(handle), reinterpret_cast<const char*>(buffer), Length(length), 0,
                            reinterpret_cast<const sockaddr*>(&storage), addressLength);
    if (sent == SOCKET_ERROR)
        return LastError();
    *count = static_cast<uint32_t>(sent);
    return Error::None;
}

Error ReceiveFrom(Handle handle, uint8_t* buffer, uint32_t capacity, uint32_t* count, Endpoint* from) {
    *count = 0;
    sockaddr_storage storage;
    std::memset(&storage, 0, sizeof(storage));
    int addressLength = sizeof(storage);
    const int received = recvfrom(Sock(handle), reinterpret_cast<char*>(buffer), Length(capacity), 0,
                                  reinterpret_cast<sockaddr*>(&storage), &addressLength);
    if (received == SOCKET_ERROR)
        return LastError();
    *count = static_cast<uint32_t>(received);
    if (from != nullptr && !codec::FromSockaddr(storage, addressLength, from))
        *from = Endpoint();
    return Error::None;
}

Error Bind(Handle handle, const Endpoint& local) {
    sockaddr_storage storage;
    socklen_t length = 0;
    if (!codec::ToSockaddr(local, &storage, &length))
        return Error::Unsupported;
    return bind(Sock(handle), reinterpret_cast<const sockaddr*>(&storage), length) == 0 ? Error::None
                                                                                        : LastError();
}

Error Listen(Handle handle) {
    return listen(Sock(handle), SOMAXCONN) == 0 ? Error::None : LastError();
}

Error Accept(Handle handle, Handle* connection) {
    *connection = kInvalidHandle;
    const SOCKET s = accept(Sock(handle), nullptr, nullptr);
    if (s == INVALID_SOCKET)
        return LastError();
    *connection = static_cast<Handle>(s);
    return Error::None;
}

Error LocalEndpoint(Handle handle, Endpoint* endpoint) {
    return QueryName(handle, getsockname, endpoint);
}

Error PeerEndpoint(Handle handle, Endpoint* endpoint) {
    return QueryName(handle, getpeername, endpoint);
}

Error Resolve(const std::string& host, Family family, Endpoint* endpoint) {
    return codec::ResolveWithGetaddrinfo(host, family, endpoint);
}

std::string AddressText(const Endpoint& endpoint) {
    return codec::AddressTextWithNtop(endpoint);
}

}  // namespace sockets
}  // namespace qlq
