#pragma once
// Why the last data port open on this thread failed, in words the application can show its user.
// A port that fails to open is destroyed before anyone could ask it, so the transport records the
// cause here as it gives up, next to the longer line it writes to the data port log.
#include <string>

namespace qlq {

// Forgets the cause of an earlier open; called right before an open whose cause will be read.
void ClearDataPortOpenFailure();

// Records the cause of a failed open as a short phrase without a final stop ("could not connect
// to 127.0.0.2:1302", "/dev/ttyUSB0: permission denied (join group dialout)"). The first cause
// since the last clear is kept: it is the one closest to the fault.
void RecordDataPortOpenFailure(const std::string& cause);

// The cause recorded since the last clear; empty when the open gave none.
std::string DataPortOpenFailure();

// Notes that an open on this thread found no thread for its port (a process or memory limit): the
// open is then a failure of the system, not a missing device. Kept, unlike the cause, across the
// ports a search tries, until ClearThreadStartFailure.
void RecordThreadStartFailure();
bool ThreadStartFailed();
void ClearThreadStartFailure();

// `failure` (a sentence ending in '.') with the cause put before its stop
// ("Failed to open data port: could not connect to 127.0.0.2:1302."), when that text has at most
// `limit` bytes; `failure` as it stands when it does not, or when there is no cause.
std::string WithOpenFailureCause(const std::string& failure, const std::string& cause, size_t limit);

}  // namespace qlq
