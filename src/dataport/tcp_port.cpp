#include "dataport/tcp_port.h"

#include "dataport/data_port_log.h"
#include "dataport/open_failure.h"
#include "dataport/socket_port_helpers.h"

namespace qlq {

namespace {
constexpr const char* kPeerClosedText = "The device closed the connection.";
constexpr const char* kResetText = "The connection to the device was reset.";
}  // namespace

PDataPortTCP::PDataPortTCP(uint32_t flags) : PDataPort(flags) {}

PDataPortTCP::~PDataPortTCP() {
    ClosePort();
}

std::string& PDataPortTCP::GetIdentifier(std::string& identifier) const {
    identifier = SocketIdentifier("tcp", target_);
    return identifier;
}

bool PDataPortTCP::OpenPort(const PSocketAddress& target, uint32_t connectTimeoutMs) {
    ClosePort();
    ClearLinkLost();
    const char* host = target.GetText().c_str();
    const unsigned port = target.GetPort();
    DataPortLog("Opening TCP socket connection %s:%u...\n", host, port);
    uint32_t status =
        socket_.Create(PSocket::kKindTcp, PSocket::kNonBlocking | PSocket::kSendAll, target.GetType());
    if (status != PSOCKET_OK) {
        DataPortLogSystemError(socket_.SystemError(), "Socket creation failed. Status = %u.\n", status);
        return false;
    }
    status = socket_.Connect(target, false);
    if (status != PSOCKET_OK) {
        DataPortLogSystemError(socket_.SystemError(),
                               "Error initiating socket connection to %s:%u. Status = %u.\n", host, port,
                               status);
        RecordDataPortOpenFailure(Format("could not connect to %s:%u", host, port));
        return false;
    }
    status = WaitForConnection(socket_, connectTimeoutMs);
    if (status == PSOCKET_ERR_IN_PROGRESS) {
        DataPortLog("Socket connection timed out while connecting to %s:%u.\n", host, port);
        RecordDataPortOpenFailure(Format("no answer from %s:%u", host, port));
        return false;
    }
    if (status != PSOCKET_OK) {
        DataPortLogSystemError(socket_.SystemError(), "Socket connection failed while connecting to %s:%u.\n",
                               host, port);
        RecordDataPortOpenFailure(Format("connection to %s:%u refused", host, port));
        return false;
    }
    if (!socket_.SetNoDelay(false)) {
        DataPortLogSystemError(socket_.SystemError(),
                               "Error setting nagle mode on socket connected to %s:%u. Status = %u.\n", host,
                               port, 0u);
        return false;
    }
    DataPortLog("Socket successfully connected to %s:%u!\n", host, port);
    LogLocalAddress(socket_);
    target_ = target;
    return true;
}

void PDataPortTCP::ClosePort() {
    socket_.Close();
}

bool PDataPortTCP::Read(uint8_t* buffer, uint32_t capacity, uint32_t* received, uint32_t timeoutMs) {
    if (LinkLost() || capacity == 0)
        return false;
    const uint32_t status = socket_.ReceiveWithin(buffer, capacity, received, timeoutMs);
    if (status == PSOCKET_OK && *received == 0) {
        // The end of the stream: no byte will ever come again, so no caller may wait for one.
        DataPortLog("TCP: The device closed the connection.\n");
        MarkLinkLost(kPeerClosedText);
        return false;
    }
    NoteLostLink(status);
    return status == PSOCKET_OK;
}

bool PDataPortTCP::Write(const uint8_t* buffer, uint32_t length) {
    if (LinkLost())
        return false;
    uint32_t sent = 0;
    const uint32_t status = socket_.Send(buffer, length, &sent);
    NoteLostLink(status);
    return status == PSOCKET_OK && sent == length;
}

void PDataPortTCP::NoteLostLink(uint32_t status) {
    if (status == PSOCKET_ERR_CONNECTION_RESET || status == PSOCKET_ERR_CONNECTION_ABORTED) {
        DataPortLogSystemError(socket_.SystemError(), "TCP: The connection was reset. Status = %u.\n",
                               status);
        MarkLinkLost(kResetText);
    }
}

bool PDataPortTCP::Flush() {
    DrainStreamInput(socket_);
    return true;
}

}  // namespace qlq
