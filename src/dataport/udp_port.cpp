#include "dataport/udp_port.h"

#include <algorithm>
#include <cstring>

#include "dataport/data_port_log.h"
#include "dataport/open_failure.h"
#include "dataport/socket_port_helpers.h"

namespace qlq {

namespace {

// The text is compared exactly, so both sides must be in the same numeric form; a host name would
// not match its own address.
bool SameAddress(const PSocketAddress& a, const PSocketAddress& b) {
    return a.GetType() == b.GetType() && a.GetPort() == b.GetPort() && a.GetText() == b.GetText();
}

}  // namespace

PDataPortUDP::PDataPortUDP(uint32_t flags) : PDataPort(flags) {}

PDataPortUDP::~PDataPortUDP() {
    ClosePort();
}

std::string& PDataPortUDP::GetIdentifier(std::string& identifier) const {
    identifier = SocketIdentifier("udp", target_);
    return identifier;
}

bool PDataPortUDP::OpenPort(const PSocketAddress& target) {
    ClosePort();
    const char* host = target.GetText().c_str();
    const unsigned port = target.GetPort();
    uint32_t status =
        socket_.Create(PSocket::kKindUdp, PSocket::kNonBlocking | PSocket::kSendAll, target.GetType());
    if (status != PSOCKET_OK) {
        DataPortLogSystemError(socket_.SystemError(), "Socket creation failed. Status = %u.\n", status);
        return false;
    }
    // Looked up once here, not on every datagram.
    sockets::Endpoint destination;
    status = target.ToEndpoint(&destination);
    if (status != PSOCKET_OK) {
        DataPortLog("Error resolving UDP target address %s:%u. Status = %u.\n", host, port, status);
        RecordDataPortOpenFailure(Format("cannot resolve %s", host));
        return false;
    }
    DataPortLog("Successfully created UDP socket for target address %s:%u!\n", host, port);
    LogLocalAddress(socket_);
    target_ = target;
    destination_ = PSocketAddress(destination);
    return true;
}

void PDataPortUDP::ClosePort() {
    socket_.Close();
    unread_ = 0;
}

bool PDataPortUDP::Read(uint8_t* buffer, uint32_t capacity, uint32_t* received, uint32_t timeoutMs) {
    if (unread_ == 0) {
        WaitForInput(socket_, timeoutMs);
        uint32_t count = 0;
        if (socket_.ReceiveFrom(datagram_, kDatagramCapacity, &count, &sender_) == PSOCKET_OK) {
            DataPortLog("%s: Received a %u byte UDP packet from %s:%u\n", GetPortName().c_str(), count,
                        sender_.GetText().c_str(), static_cast<unsigned>(sender_.GetPort()));
            // Only the target speaks for the device: anyone else could inject bytes into the conversation.
            if (destination_.IsAny() || SameAddress(sender_, destination_)) {
                unread_ = count;
            } else {
                DataPortLog("%s: Dropped a %u byte UDP packet from unexpected sender %s:%u\n",
                            GetPortName().c_str(), count, sender_.GetText().c_str(),
                            static_cast<unsigned>(sender_.GetPort()));
            }
        }
    }
    if (unread_ == 0)
        return false;
    const uint32_t n = std::min(capacity, unread_);
    std::memcpy(buffer, datagram_, n);
    std::memmove(datagram_, datagram_ + n, unread_ - n);
    unread_ -= n;
    *received = n;
    return true;
}

bool PDataPortUDP::Write(const uint8_t* buffer, uint32_t length) {
    uint32_t sent = 0;
    return socket_.SendTo(buffer, length, &sent, destination_) == PSOCKET_OK && sent == length;
}

bool PDataPortUDP::Flush() {
    DrainInput(socket_, [this] {
        uint32_t count = 0;
        return socket_.ReceiveFrom(datagram_, kDatagramCapacity, &count, nullptr) == PSOCKET_OK && count != 0;
    });
    unread_ = 0;
    return true;
}

}  // namespace qlq
