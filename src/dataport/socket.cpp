#include "dataport/socket.h"

#include <chrono>

#include "foundation/platform/clock.h"
#include "foundation/stopwatch.h"

namespace qlq {

namespace {

// The pause comes on top of the time each poll waits itself: with a wait time of 200 ms, one round
// takes up to about 210 ms.
constexpr uint32_t kConnectPollSleepMs = 10;

// defaultStatus names the operation for errors without a code of their own: Unsupported becomes 14
// from a send and 15 from a receive.
uint32_t MapError(sockets::Error error, uint32_t defaultStatus) {
    switch (error) {
        case sockets::Error::None:
            return PSOCKET_OK;
        case sockets::Error::WouldBlock:
            return PSOCKET_ERR_WOULD_BLOCK;
        case sockets::Error::InProgress:
        case sockets::Error::Already:
            return PSOCKET_ERR_IN_PROGRESS;
        case sockets::Error::NotConnected:
            return PSOCKET_ERR_NOT_CONNECTED;
        case sockets::Error::MessageSize:
            return PSOCKET_ERR_MESSAGE_SIZE;
        case sockets::Error::ConnectionAborted:
            return PSOCKET_ERR_CONNECTION_ABORTED;
        case sockets::Error::ConnectionReset:
            return PSOCKET_ERR_CONNECTION_RESET;
        case sockets::Error::HostNotFound:
            return PSOCKET_ERR_HOST_NOT_FOUND;
        case sockets::Error::NotInitialised:
            return PSOCKET_ERR_NOT_INITIALISED;
        default:
            return defaultStatus;
    }
}

// The kind wins over addressType, which is ignored for Bluetooth. Otherwise a value that is not
// kTypeIPv6 means IPv4.
sockets::Family FamilyOf(int32_t kind, int32_t addressType) {
    if (kind == PSocket::kKindBluetooth)
        return sockets::Family::Bluetooth;
    return addressType == PSocketAddress::kTypeIPv6 ? sockets::Family::IPv6 : sockets::Family::IPv4;
}

// Waits for the socket with what is left of limitMs; false once nothing is left. The limit runs
// from the first wait: a transfer that never waits reads no clock.
template <typename Wait>
bool WaitWithin(PStopwatch& stopwatch, uint32_t limitMs, Wait wait) {
    if (!stopwatch.IsRunning())
        stopwatch.Start();
    const uint32_t left = stopwatch.Remaining(limitMs);
    if (left == 0)
        return false;
    wait(left);
    return true;
}

// The send and receive loops: one call, or (with `all`) calls until `length` bytes have moved.
// While the socket cannot take or give bytes the loop waits for it with `wait` instead of spinning,
// and gives up with PSOCKET_ERR_WOULD_BLOCK once `limitMs` has passed: a peer that stops reading
// must not hold a write for ever. A stream that ends (0 bytes received) ends a receive loop too.
template <typename Byte, typename Call, typename Wait>
uint32_t TransferLoop(Call call, Wait wait, Byte* buffer, uint32_t length, uint32_t* moved, bool all,
                      bool isReceive, uint32_t limitMs) {
    const uint32_t defaultStatus = isReceive ? PSOCKET_ERR_RECEIVE : PSOCKET_ERR_SEND;
    PStopwatch stopwatch;
    *moved = 0;
    do {
        uint32_t count = 0;
        const sockets::Error error = call(buffer + *moved, length - *moved, &count);
        if (error != sockets::Error::None) {
            const uint32_t status = MapError(error, defaultStatus);
            if (!(all && status == PSOCKET_ERR_WOULD_BLOCK))
                return status;
        } else if (count == 0 && isReceive) {
            return PSOCKET_OK;
        }
        *moved += count;
        if (all && count == 0 && !WaitWithin(stopwatch, limitMs, wait))
            return PSOCKET_ERR_WOULD_BLOCK;
    } while (all && *moved < length);
    return PSOCKET_OK;
}

}  // namespace

// The object is the sole owner of its handle, as copying is deleted. A failed close cannot be
// reported from here.
PSocket::~PSocket() {
    Close();
}

sockets::Error PSocket::Noted(sockets::Error error) const {
    systemError_ = error == sockets::Error::None ? 0 : sockets::LastSystemError();
    return error;
}

sockets::Readiness PSocket::Noted(sockets::Readiness readiness) const {
    const bool failed = readiness == sockets::Readiness::Error || readiness == sockets::Readiness::Failed;
    systemError_ = failed ? sockets::LastSystemError() : 0;
    return readiness;
}

uint32_t PSocket::Create(int32_t kind, uint32_t flags, int32_t addressType) {
    const uint32_t closed = Close();
    if (closed != PSOCKET_OK)
        return closed;
    if (!sockets::Startup()) {
        systemError_ = sockets::LastSystemError();
        return PSOCKET_ERR_STARTUP;
    }
    sockets::Kind systemKind;
    switch (kind) {
        case kKindTcp:
            systemKind = sockets::Kind::Stream;
            break;
        case kKindUdp:
            systemKind = sockets::Kind::Datagram;
            break;
        case kKindBluetooth:
            systemKind = sockets::Kind::Rfcomm;
            break;
        default:
            systemError_ = 0;
            return PSOCKET_ERR_UNKNOWN_KIND;
    }
    const sockets::Error error = Noted(sockets::Open(FamilyOf(kind, addressType), systemKind, &handle_));
    if (error == sockets::Error::NotInitialised)
        return PSOCKET_ERR_NOT_INITIALISED;
    if (error != sockets::Error::None)
        return PSOCKET_ERR_CREATE;
    kind_ = kind;
    flags_ = flags;
    if (!SetBlocking((flags & kNonBlocking) == 0))
        return PSOCKET_ERR_BLOCKING_MODE;
    return PSOCKET_OK;
}

uint32_t PSocket::Close() {
    const bool failed = IsOpen() && Noted(sockets::Close(handle_)) != sockets::Error::None;
    handle_ = sockets::kInvalidHandle;
    kind_ = 0;
    flags_ = 0;
    connectPending_ = false;
    waitTime_ = 0;
    sockets::ForgetReceiveNote(&receiveNote_);
    return failed ? PSOCKET_ERR_CLOSE : PSOCKET_OK;
}

bool PSocket::SetBlocking(bool blocking) {
    if (Noted(sockets::SetNonBlocking(handle_, !blocking)) != sockets::Error::None)
        return false;
    flags_ = blocking ? (flags_ & ~kNonBlocking) : (flags_ | kNonBlocking);
    return true;
}

uint32_t PSocket::Connect(const PSocketAddress& address, bool waitForCompletion) {
    sockets::Endpoint target;
    systemError_ = 0;
    const uint32_t converted = address.ToEndpoint(&target);
    if (converted != PSOCKET_OK)
        return converted;
    const sockets::Error error = Noted(sockets::Connect(handle_, target));
    if (error == sockets::Error::None)
        return PSOCKET_OK;
    if ((flags_ & kNonBlocking) == 0 || error != sockets::Error::WouldBlock)
        return PSOCKET_ERR_CONNECT;
    connectPending_ = true;
    if (!waitForCompletion)
        return PSOCKET_OK;
    uint32_t status;
    while ((status = PollConnect()) == PSOCKET_ERR_IN_PROGRESS) {
        platform::SleepFor(kConnectPollSleepMs);
    }
    return status;
}

uint32_t PSocket::PollConnect() {
    if (!connectPending_) {
        return Noted(sockets::WaitWritable(handle_, waitTime_)) == sockets::Readiness::Ready
                   ? PSOCKET_OK
                   : PSOCKET_ERR_NOT_CONNECTED;
    }
    uint32_t status;
    switch (Noted(sockets::WaitConnected(handle_, waitTime_))) {
        case sockets::Readiness::Ready:
            status = PSOCKET_OK;
            break;
        case sockets::Readiness::Timeout:
            status = PSOCKET_ERR_IN_PROGRESS;
            break;
        default:
            status = PSOCKET_ERR_NOT_CONNECTED;
            break;
    }
    if (status != PSOCKET_ERR_IN_PROGRESS)
        connectPending_ = false;
    return status;
}

bool PSocket::WaitReadable() {
    return Noted(sockets::WaitReadable(handle_, waitTime_)) == sockets::Readiness::Ready;
}

uint32_t PSocket::Send(const uint8_t* buffer, uint32_t length, uint32_t* sent) {
    const sockets::Handle handle = handle_;
    auto call = [this, handle](const uint8_t* rest, uint32_t size, uint32_t* count) {
        return Noted(sockets::Send(handle, rest, size, count));
    };
    auto wait = [handle](uint32_t ms) { sockets::WaitWritable(handle, ms); };
    return TransferLoop(call, wait, buffer, length, sent, (flags_ & kSendAll) != 0, false, kTransferLimitMs);
}

uint32_t PSocket::Receive(uint8_t* buffer, uint32_t capacity, uint32_t* received) {
    const sockets::Handle handle = handle_;
    auto call = [this, handle](uint8_t* rest, uint32_t size, uint32_t* count) {
        return Noted(sockets::Receive(handle, rest, size, count));
    };
    auto wait = [handle](uint32_t ms) { sockets::WaitReadable(handle, ms); };
    return TransferLoop(call, wait, buffer, capacity, received, false, true, kTransferLimitMs);
}

uint32_t PSocket::ReceiveWithin(uint8_t* buffer, uint32_t capacity, uint32_t* received, uint32_t waitMs) {
    return MapError(Noted(sockets::ReceiveWithin(handle_, buffer, capacity, received, waitMs, &receiveNote_)),
                    PSOCKET_ERR_RECEIVE);
}

uint32_t PSocket::SendTo(const uint8_t* buffer, uint32_t length, uint32_t* sent,
                         const PSocketAddress& address) {
    *sent = 0;
    systemError_ = 0;
    sockets::Endpoint target;
    const uint32_t converted = address.ToEndpoint(&target);
    if (converted != PSOCKET_OK)
        return converted;
    PStopwatch stopwatch;
    const sockets::Handle handle = handle_;
    auto wait = [handle](uint32_t ms) { sockets::WaitWritable(handle, ms); };
    for (;;) {
        const uint32_t status =
            MapError(Noted(sockets::SendTo(handle_, buffer, length, target, sent)), PSOCKET_ERR_SEND);
        if (status != PSOCKET_ERR_WOULD_BLOCK || (flags_ & kSendAll) == 0 ||
            !WaitWithin(stopwatch, kTransferLimitMs, wait))
            return status;
    }
}

uint32_t PSocket::ReceiveFrom(uint8_t* buffer, uint32_t capacity, uint32_t* received,
                              PSocketAddress* sender) {
    *received = 0;
    sockets::Endpoint from;
    const uint32_t status = MapError(Noted(sockets::ReceiveFrom(handle_, buffer, capacity, received, &from)),
                                     PSOCKET_ERR_RECEIVE);
    if (status == PSOCKET_OK && sender != nullptr)
        *sender = PSocketAddress(from);
    return status;
}

uint32_t PSocket::GetLocalAddress(PSocketAddress* address) const {
    sockets::Endpoint endpoint;
    const uint32_t status = MapError(Noted(sockets::LocalEndpoint(handle_, &endpoint)), PSOCKET_ERR_LOOKUP);
    if (status == PSOCKET_OK)
        *address = PSocketAddress(endpoint);
    return status;
}

uint32_t PSocket::GetPeerAddress(PSocketAddress* address) const {
    sockets::Endpoint endpoint;
    const uint32_t status = MapError(Noted(sockets::PeerEndpoint(handle_, &endpoint)), PSOCKET_ERR_LOOKUP);
    if (status == PSOCKET_OK)
        *address = PSocketAddress(endpoint);
    return status;
}

bool PSocket::SetNoDelay(bool noDelay) {
    return Noted(sockets::SetNoDelay(handle_, noDelay)) == sockets::Error::None;
}

}  // namespace qlq
