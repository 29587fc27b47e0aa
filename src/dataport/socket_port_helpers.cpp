#include "dataport/socket_port_helpers.h"

#include "dataport/data_port_log.h"
#include "foundation/format.h"
#include "foundation/stopwatch.h"

namespace qlq {

namespace {
constexpr uint32_t kDrainLimitMs = 49;
// Each connect poll waits this long at most, so that waiting for the connection does not spin.
constexpr uint32_t kConnectPollSliceMs = 10;
}  // namespace

std::string SocketIdentifier(const char* scheme, const PSocketAddress& address) {
    const char* format = address.GetType() == PSocketAddress::kTypeIPv6 ? "%s://[%s]:%u" : "%s://%s:%u";
    return Format(format, scheme, address.GetText().c_str(), static_cast<unsigned>(address.GetPort()));
}

void LogLocalAddress(const PSocket& socket) {
    PSocketAddress local;
    if (socket.GetLocalAddress(&local) == PSOCKET_OK) {
        DataPortLog("Socket local address is %s:%u.\n", local.GetText().c_str(),
                    static_cast<unsigned>(local.GetPort()));
    } else {
        DataPortLogSystemError(socket.SystemError(), "Failed to get socket local address!\n");
    }
}

void WaitForInput(PSocket& socket, uint32_t timeoutMs) {
    if (timeoutMs == 0)
        return;
    socket.SetWaitTime(timeoutMs);
    socket.WaitReadable();
    socket.SetWaitTime(0);
}

void DrainInput(PSocket& socket, const std::function<bool()>& receiveOne) {
    PStopwatch stopwatch;
    stopwatch.Start();
    // The time is checked after a receive, so waiting input gets at least one receiveOne call.
    while (socket.WaitReadable() && receiveOne() && stopwatch.Elapsed() <= kDrainLimitMs) {
    }
}

uint32_t WaitForConnection(PSocket& socket, uint32_t connectTimeoutMs) {
    PStopwatch stopwatch;
    stopwatch.Start();
    socket.SetWaitTime(kConnectPollSliceMs);
    uint32_t status;
    while ((status = socket.PollConnect()) == PSOCKET_ERR_IN_PROGRESS &&
           stopwatch.Elapsed() <= connectTimeoutMs) {
    }
    socket.SetWaitTime(0);
    return status;
}

void DrainStreamInput(PSocket& socket) {
    DrainInput(socket, [&socket] {
        uint8_t scratch = 0;
        uint32_t received = 0;
        return socket.Receive(&scratch, 1, &received) == PSOCKET_OK && received != 0;
    });
}

}  // namespace qlq
