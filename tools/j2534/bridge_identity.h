#pragma once
// What a bridge tells its clients about the device behind it.
#include <string>

#include "session.h"

namespace qlq::app {

struct BridgeIdentity {
    std::string firmwareVersion;  // PassThruReadVersion's firmware text
    std::string serialNumber;     // from the device information
};

// Reads both from the open device; a device without device information gets an empty serial number.
BridgeIdentity ReadBridgeIdentity(Device& device);

}  // namespace qlq::app
