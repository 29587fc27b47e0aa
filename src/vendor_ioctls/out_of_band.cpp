// Device-initiated (out-of-band) packets: the application chooses the command codes it wants to
// see, the receive path stores every such packet whatever call is receiving, and the query hands
// them over oldest first. Nothing here talks to the device.
#include <algorithm>
#include <cstring>

#include "foundation/byte_order.h"
#include "qlq432/j2534.h"
#include "qlq432/j2534_vendor.h"
#include "vendor_ioctls/vendor_call.h"
#include "vendor_ioctls/vendor_ioctls.h"

namespace qlq {
namespace {

constexpr uint32_t kMaxCommandIdentifier = 0xFFFF;

// Reads the command identifier from pInput; false (with the failure handled) above 16 bits.
bool ReadCommandIdentifier(VendorCall& call, const void* input, uint16_t& command) {
    const uint32_t value = ReadLE32(static_cast<const uint8_t*>(input));
    if (value > kMaxCommandIdentifier) {
        call.Fail(ERR_INVALID_IOCTL_VALUE, "Command identifier exceeds maximum possible value!",
                  "Command identifier exceeds maximum possible value.");
        return false;
    }
    command = static_cast<uint16_t>(value);
    return true;
}

uint32_t RegistrationSucceeded(VendorCall& call, uint16_t command) {
    call.SuccessLine();
    call.Line("CommandIdentifier = 0x%04X", command);
    call.Line("Registered command count = %u",
              static_cast<uint32_t>(call.Device().GetOutOfBandCommandCount()));
    return STATUS_NOERROR;
}

}  // namespace

uint32_t PassThruIoctl_RegisterOutOfBandCommand(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId,
                                                void* input, void* output) {
    VendorCall call(device, "PassThruIoctl_RegisterOutOfBandCommand", id, ioctlId, input, output);
    uint16_t command = 0;
    if (!call.CheckDevice() || !call.CheckInput() || !ReadCommandIdentifier(call, input, command))
        return call.Status();
    device.RegisterOutOfBandCommand(command);
    return RegistrationSucceeded(call, command);
}

uint32_t PassThruIoctl_UnregisterOutOfBandCommand(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId,
                                                  void* input, void* output) {
    VendorCall call(device, "PassThruIoctl_UnregisterOutOfBandCommand", id, ioctlId, input, output);
    uint16_t command = 0;
    if (!call.CheckDevice() || !call.CheckInput() || !ReadCommandIdentifier(call, input, command))
        return call.Status();
    if (!device.IsOutOfBandCommandRegistered(command))
        return call.Fail(ERR_INVALID_IOCTL_VALUE, "Command identifier is not currently registered!",
                         "Command identifier is not currently registered.");
    // Packets already stored for it stay in the store.
    device.UnregisterOutOfBandCommand(command);
    return RegistrationSucceeded(call, command);
}

uint32_t PassThruIoctl_UnregisterAllOutOfBandCommands(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId,
                                                      void* input, void* output) {
    VendorCall call(device, "PassThruIoctl_UnregisterAllOutOfBandCommands", id, ioctlId, input, output);
    if (!call.CheckDevice())
        return call.Status();
    device.UnregisterAllOutOfBandCommands();
    call.SuccessLine();
    call.Line("Registered command count = %u", static_cast<uint32_t>(device.GetOutOfBandCommandCount()));
    return STATUS_NOERROR;
}

uint32_t PassThruIoctl_QueryOutOfBandCommand(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId,
                                             void* input, void* output) {
    VendorCall call(device, "PassThruIoctl_QueryOutOfBandCommand", id, ioctlId, input, output);
    if (!call.CheckDevice() || !call.CheckInput() || !call.CheckOutput())
        return call.Status();
    const uint32_t timeoutMs = ReadLE32(static_cast<const uint8_t*>(input));
    uint8_t* record = static_cast<uint8_t*>(output);
    if (ReadLE32(record + offsetof(OV_OUT_OF_BAND_COMMAND, StructRevision)) != 1)
        return call.UnsupportedRevision("Unsupported struct revision.");

    if (device.GetOutOfBandPacketCount() == 0) {
        call.Line("No out-of-band command packets stored, attempting to receive one...");
        const uint64_t start = device.Clock().NowMs();
        uint32_t remaining = timeoutMs;
        do {
            // Whatever the receive returns is routed by the receive path; only the store counts here.
            device.ReceiveByteProtocolCommandPacket(remaining);
            const uint64_t elapsed = device.Clock().NowMs() - start;
            remaining = elapsed >= timeoutMs ? 0 : static_cast<uint32_t>(timeoutMs - elapsed);
        } while (device.GetOutOfBandPacketCount() == 0 && remaining > 0 && device.CanReceive());
    }
    std::unique_ptr<CommandPacket> packet = device.TakeOutOfBandPacket();
    // Without a working port nothing can arrive: that is no time-out but a lost device.
    if (!packet && !device.CanReceive())
        return call.NoResponse();
    if (!packet) {
        return call.Fail(ERR_TIMEOUT,
                         "PassThruIoctl_QueryOutOfBandCommand() Timed out waiting for an out-of-band command "
                         "packet!",
                         "Timeout.");
    }
    const uint32_t length =
        std::min<uint32_t>(static_cast<uint32_t>(packet->Data.size()), OV_OUT_OF_BAND_DATA_SIZE);
    WriteLE32(record + offsetof(OV_OUT_OF_BAND_COMMAND, CommandIdentifier), packet->Command);
    WriteLE32(record + offsetof(OV_OUT_OF_BAND_COMMAND, DataLength), length);
    if (length > 0)
        std::memcpy(record + offsetof(OV_OUT_OF_BAND_COMMAND, Data), packet->Data.data(), length);
    call.SuccessLine();
    call.Line("Command identifier = 0x%04X DataLength = %u", packet->Command, length);
    return STATUS_NOERROR;
}

}  // namespace qlq
