#pragma once
// CreateDataPort: from a data port identifier to an open port.
#include <cstdint>
#include <memory>
#include <string>

#include "dataport/data_port.h"

namespace qlq {

// Parses `identifier` (see dataport/identifier.h for the forms), creates the matching port and
// opens it. Returns the open port, or null when the identifier has no known form or the open failed
// (the transport has then written its reason to the data port log). Flags: DATAPORT_NO_ASYNC_IO is
// passed to the port, DATAPORT_ANDROID_BLUETOOTH_ALIAS lets "androidbluetooth://" stand for
// "bluetoothsocket://". Blocks for as long as the open takes (a TCP connect up to 10 s).
std::unique_ptr<PDataPort> CreateDataPort(const std::string& identifier, uint32_t flags);

}  // namespace qlq
