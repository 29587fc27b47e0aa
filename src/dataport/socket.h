#pragma once
// PSocket: one system socket with the library's own status codes, connect with polling, send and
// receive loops and readiness waits. Not thread-safe: one thread at a time uses a socket.
#include <cstdint>

#include "dataport/platform/socket_api.h"
#include "dataport/socket_address.h"

namespace qlq {

// PSocket status codes (0 is success).
constexpr uint32_t PSOCKET_OK = 0;
constexpr uint32_t PSOCKET_ERR_LOOKUP = 1;
constexpr uint32_t PSOCKET_ERR_STARTUP = 3;
constexpr uint32_t PSOCKET_ERR_NOT_INITIALISED = 4;
constexpr uint32_t PSOCKET_ERR_UNKNOWN_KIND = 5;
constexpr uint32_t PSOCKET_ERR_CREATE = 6;
constexpr uint32_t PSOCKET_ERR_CLOSE = 7;
constexpr uint32_t PSOCKET_ERR_BLOCKING_MODE = 8;
constexpr uint32_t PSOCKET_ERR_IN_PROGRESS = 9;
constexpr uint32_t PSOCKET_ERR_NOT_CONNECTED = 10;
constexpr uint32_t PSOCKET_ERR_ADDRESS = 12;
constexpr uint32_t PSOCKET_ERR_CONNECT = 13;
constexpr uint32_t PSOCKET_ERR_SEND = 14;
constexpr uint32_t PSOCKET_ERR_RECEIVE = 15;
constexpr uint32_t PSOCKET_ERR_WOULD_BLOCK = 16;
constexpr uint32_t PSOCKET_ERR_MESSAGE_SIZE = 17;
constexpr uint32_t PSOCKET_ERR_CONNECTION_ABORTED = 18;
constexpr uint32_t PSOCKET_ERR_CONNECTION_RESET = 19;
constexpr uint32_t PSOCKET_ERR_HOST_NOT_FOUND = 20;
constexpr uint32_t PSOCKET_ERR_NO_DEVICE = 23;

class PSocket {
  public:
    // Socket kinds.
    static constexpr int32_t kKindTcp = 1;
    static constexpr int32_t kKindUdp = 2;
    static constexpr int32_t kKindBluetooth = 3;
    // Flags.
    static constexpr uint32_t kNonBlocking = 0x1;
    static constexpr uint32_t kSendAll = 0x2;  // Send / SendTo loop until everything is sent

    PSocket() = default;
    virtual ~PSocket();
    PSocket(const PSocket&) = delete;
    PSocket& operator=(const PSocket&) = delete;

    // Closes any open socket (PSOCKET_ERR_CLOSE when that fails), starts the socket library and
    // creates a socket of `kind` for addresses of `addressType` (IPv4 or IPv6; Bluetooth for kind 3),
    // then sets the blocking mode from kNonBlocking.
    uint32_t Create(int32_t kind, uint32_t flags, int32_t addressType = PSocketAddress::kTypeIPv4);
    // Closes the socket when open; all fields return to their initial values, also when the system
    // reports the close failed (PSOCKET_ERR_CLOSE): the handle is released either way, and closing
    // it again could close whatever the system has since given the same number. Closing a closed
    // socket does nothing.
    uint32_t Close();
    bool IsOpen() const { return handle_ != sockets::kInvalidHandle; }
    bool SetBlocking(bool blocking);
    // Starts a connection. Non-blocking and not waiting: returns 0 once the connect is under way (see
    // PollConnect). Waiting: polls every 10 ms until the connect resolves.
    uint32_t Connect(const PSocketAddress& address, bool waitForCompletion);
    // One readiness check with the wait time: 0 connected, PSOCKET_ERR_IN_PROGRESS still pending,
    // PSOCKET_ERR_NOT_CONNECTED failed.
    uint32_t PollConnect();
    // Blocks up to the wait time; true when data (or the peer's close) is waiting.
    bool WaitReadable();
    void SetWaitTime(uint32_t ms) { waitTime_ = ms; }

    // With kSendAll, Send and SendTo wait for the socket while it cannot take bytes and give up with
    // PSOCKET_ERR_WOULD_BLOCK after kTransferLimitMs (*sent says how far they got), so a peer that
    // stops reading cannot hold a write for ever.
    static constexpr uint32_t kTransferLimitMs = 2000;

    uint32_t Send(const uint8_t* buffer, uint32_t length, uint32_t* sent);
    uint32_t SendTo(const uint8_t* buffer, uint32_t length, uint32_t* sent, const PSocketAddress& address);
    // *received == 0 with status 0: the peer closed the connection (stream sockets).
    uint32_t Receive(uint8_t* buffer, uint32_t capacity, uint32_t* received);
    // Waits up to waitMs for input and receives what has come (one call; kReceiveAll is not looked
    // at), in as few system calls as the system allows. PSOCKET_ERR_WOULD_BLOCK when nothing came.
    uint32_t ReceiveWithin(uint8_t* buffer, uint32_t capacity, uint32_t* received, uint32_t waitMs);
    // One datagram; PSOCKET_ERR_MESSAGE_SIZE (datagram dropped) when it is longer than capacity.
    uint32_t ReceiveFrom(uint8_t* buffer, uint32_t capacity, uint32_t* received, PSocketAddress* sender);
    uint32_t GetLocalAddress(PSocketAddress* address) const;
    uint32_t GetPeerAddress(PSocketAddress* address) const;
    bool SetNoDelay(bool noDelay);

    // The system's own number for why the latest operation failed (errno, WSAGetLastError, the
    // error of a refused connect), for the failure line of the port; 0 when it did not fail in a
    // system call (an address it could not convert, an unknown kind) or did not fail at all.
    uint32_t SystemError() const { return systemError_; }

  private:
    // `error` or `readiness` of a socket layer call, with the system's number of a failure kept
    // for SystemError.
    sockets::Error Noted(sockets::Error error) const;
    sockets::Readiness Noted(sockets::Readiness readiness) const;

    sockets::Handle handle_ = sockets::kInvalidHandle;
    int32_t kind_ = 0;
    uint32_t flags_ = 0;
    bool connectPending_ = false;
    uint32_t waitTime_ = 0;
    sockets::ReceiveNote receiveNote_;
    mutable uint32_t systemError_ = 0;
};

}  // namespace qlq
