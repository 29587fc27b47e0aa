// The socket calls that BSD sockets and Winsock 2 share, included by each system's socket_api.cpp
// after it has defined, in qlq::sockets, what differs between them:
//   SystemSocket, kInvalidSystemSocket  the system's socket type and its invalid value
//   NameLength                          the address length type of getsockname / getpeername
//   Native(Handle)                      the system socket behind a handle
//   SystemLength(uint32_t)              a buffer length as the send and receive calls take it
//   LastError()                         the calling thread's last socket error, mapped
//   ConnectError()                      the error of a connect that did not complete at once
//   AcceptSocket(SystemSocket)          accept without the peer's address
//   kSocketTypeFlags                    or-ed into the type of every new socket
//   kSendFlags, kReceiveFlags           the flags of every send(to) and recv
// and after the system's socket headers.
#include <cstdint>
#include <string>

#include "dataport/platform/bluetooth_api.h"
#include "dataport/platform/sockaddr_codec.h"
#include "dataport/platform/socket_api.h"
#include "dataport/platform/socket_system_error.h"
#include "foundation/platform/thread_slot.h"

namespace qlq {
namespace sockets {

namespace {

platform::ThreadSlot g_lastSystemError;

Error AdoptSocket(SystemSocket s, Handle* handle) {
    if (s == kInvalidSystemSocket)
        return LastError();
    *handle = static_cast<Handle>(s);
    return Error::None;
}

// Fills *count from the result of a send or recv call, negative on failure.
template <typename Result>
Error TakeCount(Result result, uint32_t* count) {
    if (result < 0)
        return LastError();
    *count = static_cast<uint32_t>(result);
    return Error::None;
}

template <typename NameQuery>
Error QueryName(Handle handle, NameQuery query, Endpoint* endpoint) {
    sockaddr_storage storage;
    NameLength length = sizeof(storage);
    if (query(Native(handle), reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return LastError();
    return codec::FromSockaddr(storage, length, endpoint) ||
                   DecodeBluetoothAddress(&storage, size_t(length), endpoint)
               ? Error::None
               : OwnFailure(Error::Unsupported);
}

}  // namespace

void NoteSystemError(uint32_t code) {
    g_lastSystemError.Set(code);
}

Error OwnFailure(Error error) {
    g_lastSystemError.Set(0);
    return error;
}

uint32_t LastSystemError() {
    return static_cast<uint32_t>(g_lastSystemError.Get());
}

Error Open(Family family, Kind kind, Handle* handle) {
    *handle = kInvalidHandle;
    if (kind == Kind::Rfcomm)
        return ActiveBluetooth().OpenRfcomm(handle);
    const int systemFamily = codec::SystemFamily(family);
    if (systemFamily < 0)
        return OwnFailure(Error::Unsupported);
    const int type = kind == Kind::Stream ? SOCK_STREAM : SOCK_DGRAM;
    const int protocol = kind == Kind::Stream ? IPPROTO_TCP : IPPROTO_UDP;
    return AdoptSocket(socket(systemFamily, type | kSocketTypeFlags, protocol), handle);
}

Error SetNoDelay(Handle handle, bool noDelay) {
    const int value = noDelay ? 1 : 0;
    return setsockopt(Native(handle), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&value),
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
        return OwnFailure(Error::Unsupported);
    if (connect(Native(handle), reinterpret_cast<const sockaddr*>(&storage), length) == 0)
        return Error::None;
    return ConnectError();
}

Error Send(Handle handle, const uint8_t* buffer, uint32_t length, uint32_t* count) {
    *count = 0;
    return TakeCount(
        send(Native(handle), reinterpret_cast<const char*>(buffer), SystemLength(length), kSendFlags), count);
}

Error Receive(Handle handle, uint8_t* buffer, uint32_t capacity, uint32_t* count) {
    *count = 0;
    return TakeCount(
        recv(Native(handle), reinterpret_cast<char*>(buffer), SystemLength(capacity), kReceiveFlags), count);
}

Error SendTo(Handle handle, const uint8_t* buffer, uint32_t length, const Endpoint& target, uint32_t* count) {
    *count = 0;
    sockaddr_storage storage;
    socklen_t addressLength = 0;
    if (!codec::ToSockaddr(target, &storage, &addressLength))
        return OwnFailure(Error::Unsupported);
    return TakeCount(sendto(Native(handle), reinterpret_cast<const char*>(buffer), SystemLength(length),
                            kSendFlags, reinterpret_cast<const sockaddr*>(&storage), addressLength),
                     count);
}

Error Bind(Handle handle, const Endpoint& local) {
    sockaddr_storage storage;
    socklen_t length = 0;
    if (!codec::ToSockaddr(local, &storage, &length))
        return OwnFailure(Error::Unsupported);
    return bind(Native(handle), reinterpret_cast<const sockaddr*>(&storage), length) == 0 ? Error::None
                                                                                          : LastError();
}

Error Listen(Handle handle) {
    return listen(Native(handle), SOMAXCONN) == 0 ? Error::None : LastError();
}

Error Accept(Handle handle, Handle* connection) {
    *connection = kInvalidHandle;
    return AdoptSocket(AcceptSocket(Native(handle)), connection);
}

Error LocalEndpoint(Handle handle, Endpoint* endpoint) {
    return QueryName(handle, getsockname, endpoint);
}

Error PeerEndpoint(Handle handle, Endpoint* endpoint) {
    return QueryName(handle, getpeername, endpoint);
}

Error Resolve(const std::string& host, Family family, Endpoint* endpoint) {
    return codec::ResolveWithGetaddrinfo(host, family, 0, endpoint);
}

std::string NumericAddressText(const std::string& host, Family family) {
    Endpoint endpoint;
    if (!Startup() || codec::ResolveWithGetaddrinfo(host, family, AI_NUMERICHOST, &endpoint) != Error::None)
        return std::string();
    return AddressText(endpoint);
}

std::string AddressText(const Endpoint& endpoint) {
    return codec::AddressTextWithNtop(endpoint);
}

}  // namespace sockets
}  // namespace qlq
