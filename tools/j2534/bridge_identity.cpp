#include "bridge_identity.h"

#include <cstring>

#include "qlq432/j2534_vendor.h"

namespace qlq::app {

BridgeIdentity ReadBridgeIdentity(Device& device) {
    BridgeIdentity identity;
    identity.firmwareVersion = device.ReadVersion().firmware;
    HBX_DEVICE_INFO info{};
    if (device.api().PassThruIoctl(device.id(), HBX_IOCTL_GET_DEVICE_INFO, nullptr, &info) == STATUS_NOERROR)
        identity.serialNumber.assign(info.SerialNumber, strnlen(info.SerialNumber, sizeof info.SerialNumber));
    return identity;
}

}  // namespace qlq::app
