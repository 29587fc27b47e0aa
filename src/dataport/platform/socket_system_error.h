#pragma once
// For the system files of the socket layer: where a failed call leaves the system's number for
// LastSystemError (socket_api.h), so that the line a port writes about it can say what the system
// said.
#include <cstdint>

#include "dataport/platform/socket_api.h"

namespace qlq {
namespace sockets {

// Keeps `code` (errno, WSAGetLastError, a socket's SO_ERROR) as the calling thread's latest.
void NoteSystemError(uint32_t code);

// `error` as a failure that this layer decided itself, with no system number behind it.
Error OwnFailure(Error error);

}  // namespace sockets
}  // namespace qlq
