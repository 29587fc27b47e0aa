#pragma once
// Pieces the TCP and UDP ports share.
#include <cstdint>
#include <functional>
#include <string>

#include "dataport/socket.h"

namespace qlq {

// "<scheme>://%s:%u", or "<scheme>://[%s]:%u" for an IPv6 address.
std::string SocketIdentifier(const char* scheme, const PSocketAddress& address);

// Logs the socket's local address (or that it could not be read) after an open.
void LogLocalAddress(const PSocket& socket);

// Waits up to timeoutMs for input when it is not 0; the socket's wait time is left at 0.
void WaitForInput(PSocket& socket, uint32_t timeoutMs);

// Polls a connect started on a non-blocking socket until it resolves or connectTimeoutMs has passed
// (each poll waits a few ms, so this does not spin): 0 connected, PSOCKET_ERR_IN_PROGRESS timed out,
// another status when the connection failed. The socket's wait time is left at 0.
uint32_t WaitForConnection(PSocket& socket, uint32_t connectTimeoutMs);

// Discards the waiting input of a stream socket, one byte at a time, for about 50 ms at most.
void DrainStreamInput(PSocket& socket);

// Discards waiting input for about 50 ms at most: calls `receiveOne` while input is waiting, until it
// returns false (error or end of input) or the time is up.
void DrainInput(PSocket& socket, const std::function<bool()>& receiveOne);

}  // namespace qlq
