#include "dataport/udp_port.h"

#include <algorithm>
#include <cstring>

#include "dataport/data_port_log.h"
#include "dataport/open_failure.h"
#include "dataport/socket_port_helpers.h"

namespace qlq {

namespace {

bool SameAddress(const PSocketAddress& a, const PSocketAddress& b) {
    return a.GetType() == b.GetType() && a.GetPort() == b.GetPort() && a.GetText() == b.GetText();
}

}  // namespace

PDataPortUDP::PDataPortUDP(uint32_t flags) : PDataPort(flags) {}

PDataPortUDP::~PDataPortUDP() {
    ClosePort();
}

std::string& PDataPortUDP::GetIdentifier(std::string& identifier) const {
    identifier = SocketIdentifier("udp", m_Target);
    return identifier;
}

bool PDataPortUDP::OpenPort(const PSocketAddress& target) {
    ClosePort();
    const char* host = target.GetText().c_str();
    const unsigned port = target.GetPort();
    uint32_t status =
        m_Socket.Create(PSocket::kKindUdp, PSocket::kNonBlocking | PSocket::kSendAll, target.GetType());
    if (status != PSOCKET_OK) {
        DataPortLogSystemError(m_Socket.SystemError(), "Socket creation failed. Status = %u.\n", status);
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
    LogLocalAddress(m_Socket);
    m_Target = target;
    m_Destination = PSocketAddress(destination);
    return true;
}

void PDataPortUDP::ClosePort() {
    m_Socket.Close();
    m_Unread = 0;
}

bool PDataPortUDP::Read(uint8_t* buffer, uint32_t capacity, uint32_t* received, uint32_t timeoutMs) {
    if (m_Unread == 0) {
        WaitForInput(m_Socket, timeoutMs);
        uint32_t count = 0;
        if (m_Socket.ReceiveFrom(m_Datagram, kDatagramCapacity, &count, &m_Sender) == PSOCKET_OK) {
            DataPortLog("%s: Received a %u byte UDP packet from %s:%u\n", GetPortName().c_str(), count,
                        m_Sender.GetText().c_str(), static_cast<unsigned>(m_Sender.GetPort()));
            // Only the target speaks for the device: anyone else could inject bytes into the conversation.
            if (m_Destination.IsAny() || SameAddress(m_Sender, m_Destination)) {
                m_Unread = count;
            } else {
                DataPortLog("%s: Dropped a %u byte UDP packet from unexpected sender %s:%u\n",
                            GetPortName().c_str(), count, m_Sender.GetText().c_str(),
                            static_cast<unsigned>(m_Sender.GetPort()));
            }
        }
    }
    if (m_Unread == 0)
        return false;
    const uint32_t n = std::min(capacity, m_Unread);
    std::memcpy(buffer, m_Datagram, n);
    std::memmove(m_Datagram, m_Datagram + n, m_Unread - n);
    m_Unread -= n;
    *received = n;
    return true;
}

bool PDataPortUDP::Write(const uint8_t* buffer, uint32_t length) {
    uint32_t sent = 0;
    return m_Socket.SendTo(buffer, length, &sent, m_Destination) == PSOCKET_OK && sent == length;
}

bool PDataPortUDP::Flush() {
    DrainInput(m_Socket, [this] {
        uint32_t count = 0;
        return m_Socket.ReceiveFrom(m_Datagram, kDatagramCapacity, &count, nullptr) == PSOCKET_OK &&
               count != 0;
    });
    m_Unread = 0;
    return true;
}

}  // namespace qlq
