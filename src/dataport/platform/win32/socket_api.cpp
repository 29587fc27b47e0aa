#include "dataport/platform/socket_api.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "dataport/platform/sockaddr_codec.h"
#include "dataport/platform/socket_system_error.h"

namespace qlq {
namespace sockets {

namespace {

// Codes not listed become Other. A missing address family and a missing protocol both map to
// Unsupported, since either way the system cannot provide the socket.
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
    const int error = WSAGetLastError();
    NoteSystemError(static_cast<uint32_t>(error));
    return MapError(error);
}

using SystemSocket = SOCKET;
using NameLength = int;
constexpr SystemSocket kInvalidSystemSocket = INVALID_SOCKET;
constexpr int kSocketTypeFlags = 0;
constexpr int kSendFlags = 0;
constexpr int kReceiveFlags = 0;

SystemSocket Native(Handle handle) {
    return static_cast<SystemSocket>(handle);
}

int SystemLength(uint32_t length) {
    return length > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(length);
}

Error ConnectError() {
    return LastError();
}

SystemSocket AcceptSocket(SystemSocket listener) {
    return accept(listener, nullptr, nullptr);
}

// One select on the socket for the given sets; `*inWrite` / `*inExcept` report membership after it.
Readiness Select(Handle handle, bool read, bool write, bool except, uint32_t waitMs, bool* inRead,
                 bool* inWrite, bool* inExcept) {
    fd_set readSet, writeSet, exceptSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&exceptSet);
    if (read)
        FD_SET(Native(handle), &readSet);
    if (write)
        FD_SET(Native(handle), &writeSet);
    if (except)
        FD_SET(Native(handle), &exceptSet);
    timeval timeout;
    timeout.tv_sec = static_cast<long>(waitMs / 1000);
    timeout.tv_usec = static_cast<long>((waitMs % 1000) * 1000);
    const int result = select(0, read ? &readSet : nullptr, write ? &writeSet : nullptr,
                              except ? &exceptSet : nullptr, &timeout);
    if (result == SOCKET_ERROR) {
        NoteSystemError(static_cast<uint32_t>(WSAGetLastError()));
        return Readiness::Error;
    }
    *inRead = read && FD_ISSET(Native(handle), &readSet);
    *inWrite = write && FD_ISSET(Native(handle), &writeSet);
    *inExcept = except && FD_ISSET(Native(handle), &exceptSet);
    return result == 0 ? Readiness::Timeout : Readiness::Ready;
}

}  // namespace

bool Startup() {
    // Started once for the process and never shut down: ports may live until unload. A function's
    // static, not std::call_once, whose thread-local state costs handles at every unload.
    static const int startError = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (startError != 0)
        NoteSystemError(static_cast<uint32_t>(startError));
    return startError == 0;
}

Error Close(Handle handle) {
    return closesocket(Native(handle)) == 0 ? Error::None : LastError();
}

Error SetNonBlocking(Handle handle, bool nonBlocking) {
    u_long value = nonBlocking ? 1 : 0;
    return ioctlsocket(Native(handle), FIONBIO, &value) == 0 ? Error::None : LastError();
}

// Ready also covers a peer's close and, on a listening socket, a waiting connection, so it does
// not promise bytes.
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
    if (inExcept) {
        // The reason of the failed connect stays on the socket.
        int error = 0;
        int length = sizeof(error);
        getsockopt(Native(handle), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
        NoteSystemError(static_cast<uint32_t>(error));
        return Readiness::Failed;
    }
    return inWrite ? Readiness::Ready : Readiness::Timeout;
}

namespace {

// A select, then a recv: for a socket that cannot take an overlapped receive.
Error SelectThenReceive(Handle handle, uint8_t* buffer, uint32_t capacity, uint32_t* count, uint32_t waitMs) {
    if (WaitReadable(handle, waitMs) != Readiness::Ready)
        return Error::WouldBlock;
    return Receive(handle, buffer, capacity, count);
}

// Waits for the overlapped operation up to waitMs and cancels it when the time runs out. It has
// finished either way on return, so the buffer is the caller's again.
void AwaitOrCancel(SOCKET socket, WSAOVERLAPPED* overlapped, uint32_t waitMs) {
    DWORD waited = WaitForSingleObject(overlapped->hEvent, waitMs);
    if (waited == WAIT_OBJECT_0 && !HasOverlappedIoCompleted(overlapped)) {
        // Still set from an earlier operation: clear it and wait for this one.
        ResetEvent(overlapped->hEvent);
        waited = HasOverlappedIoCompleted(overlapped) ? WAIT_OBJECT_0
                                                      : WaitForSingleObject(overlapped->hEvent, waitMs);
    }
    if (waited != WAIT_OBJECT_0 || !HasOverlappedIoCompleted(overlapped))
        CancelIo(reinterpret_cast<HANDLE>(socket));
}

}  // namespace

Error ReceiveWithin(Handle handle, uint8_t* buffer, uint32_t capacity, uint32_t* count, uint32_t waitMs,
                    ReceiveNote* note) {
    // Winsock leaves a socket whose receive timed out (SO_RCVTIMEO) in an undefined state; an
    // overlapped receive waits in one call and, cancelled, leaves the socket as it was.
    *count = 0;
    if (waitMs == 0)
        return Receive(handle, buffer, capacity, count);
    if (note->waitEvent == 0) {
        // Manual reset: the system clears it as each receive starts.
        const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (event == nullptr)
            return SelectThenReceive(handle, buffer, capacity, count, waitMs);
        note->waitEvent = reinterpret_cast<std::intptr_t>(event);
    }
    WSAOVERLAPPED overlapped{};
    overlapped.hEvent = reinterpret_cast<HANDLE>(note->waitEvent);
    WSABUF piece;
    piece.len = static_cast<ULONG>(SystemLength(capacity));
    piece.buf = reinterpret_cast<char*>(buffer);
    DWORD received = 0;
    DWORD flags = 0;
    if (WSARecv(Native(handle), &piece, 1, &received, &flags, &overlapped, nullptr) == 0) {
        *count = received;
        return Error::None;
    }
    const int started = WSAGetLastError();
    if (started == WSAEWOULDBLOCK)
        return SelectThenReceive(handle, buffer, capacity, count, waitMs);
    if (started != WSA_IO_PENDING) {
        NoteSystemError(static_cast<uint32_t>(started));
        return MapError(started);
    }
    AwaitOrCancel(Native(handle), &overlapped, waitMs);
    // What came before the cancel took effect is kept, as if the wait had ended a moment earlier.
    if (WSAGetOverlappedResult(Native(handle), &overlapped, &received, TRUE, &flags)) {
        *count = received;
        return Error::None;
    }
    const int error = WSAGetLastError();
    if (error == WSA_OPERATION_ABORTED)
        return Error::WouldBlock;
    NoteSystemError(static_cast<uint32_t>(error));
    return MapError(error);
}

void ForgetReceiveNote(ReceiveNote* note) {
    if (note->waitEvent != 0)
        CloseHandle(reinterpret_cast<HANDLE>(note->waitEvent));
    *note = ReceiveNote();
}

Error ReceiveFrom(Handle handle, uint8_t* buffer, uint32_t capacity, uint32_t* count, Endpoint* from) {
    *count = 0;
    sockaddr_storage storage;
    std::memset(&storage, 0, sizeof(storage));
    int addressLength = sizeof(storage);
    const int received = recvfrom(Native(handle), reinterpret_cast<char*>(buffer), SystemLength(capacity), 0,
                                  reinterpret_cast<sockaddr*>(&storage), &addressLength);
    if (received == SOCKET_ERROR)
        return LastError();
    *count = static_cast<uint32_t>(received);
    if (from != nullptr && !codec::FromSockaddr(storage, addressLength, from))
        *from = Endpoint();
    return Error::None;
}

}  // namespace sockets
}  // namespace qlq

#include "dataport/platform/bsd_socket_common.inl"
