#include "dataport/tcp_port.h"

#include "dataport/data_port_log.h"
#include "dataport/socket_port_helpers.h"

namespace qlq {

PDataPortTCP::PDataPortTCP(uint32_t flags) : PDataPort(flags) {}

PDataPortTCP::~PDataPortTCP() {
    ClosePort();
}

std::string& PDataPortTCP::GetIdentifier(std::string& identifier) const {
    identifier = SocketIdentifier("tcp", m_Target);
    return identifier;
}

bool PDataPortTCP::OpenPort(const PSocketAddress& target, uint32_t connectTimeoutMs) {
    ClosePort();
    const char* host = target.GetText().c_str();
    const unsigned port = target.GetPort();
    DataPortLog("Opening TCP socket connection %s:%u...\n", host, port);
    uint32_t status =
        m_Socket.Create(PSocket::kKindTcp, PSocket::kNonBlocking | PSocket::kSendAll, target.GetType());
    if (status != PSOCKET_OK) {
        DataPortLog("Socket creation failed. Status = %u.\n", status);
        return false;
    }
    status = m_Socket.Connect(target, false);
    if (status != PSOCKET_OK) {
        DataPortLog("Error initiating socket connection to %s:%u. Status = %u.\n", host, port, status);
        return false;
    }
    status = WaitForConnection(m_Socket, connectTimeoutMs);
    if (status == PSOCKET_ERR_IN_PROGRESS) {
        DataPortLog("Socket connection timed out while connecting to %s:%u.\n", host, port);
        return false;
    }
    if (status != PSOCKET_OK) {
        DataPortLog("Socket connection failed while connecting to %s:%u.\n", host, port);
        return false;
    }
    if (!m_Socket.SetNoDelay(false)) {
        DataPortLog("Error setting nagle mode on socket connected to %s:%u. Status = %u.\n", host, port, 0u);
        return false;
    }
    DataPortLog("Socket successfully connected to %s:%u!\n", host, port);
    LogLocalAddress(m_Socket);
    m_Target = target;
    return true;
}

void PDataPortTCP::ClosePort() {
    m_Socket.Close();
}

bool PDataPortTCP::Read(uint8_t* buffer, uint32_t capacity, uint32_t* received, uint32_t timeoutMs) {
    WaitForInput(m_Socket, timeoutMs);
    return m_Socket.Receive(buffer, capacity, received) == PSOCKET_OK;
}

bool PDataPortTCP::Write(const uint8_t* buffer, uint32_t length) {
    uint32_t sent = 0;
    return m_Socket.Send(buffer, length, &sent) == PSOCKET_OK && sent == length;
}

bool PDataPortTCP::Flush() {
    DrainStreamInput(m_Socket);
    return true;
}

}  // namespace qlq
