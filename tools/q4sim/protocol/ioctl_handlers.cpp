// PASS_THRU_IOCTL: the standard IOCTLs of the device and of its channels.
#include "q4sim/protocol/passthru_device.h"
#include "q4sim/protocol/wire_message.h"
#include "q4sim/vehicle/protocol_rules.h"
#include "qlq432/j2534.h"

namespace qlq::sim {
namespace {

// Five-baud address at 5 bit/s, then sync byte, key bytes and their inversions (W1..W4).
constexpr uint64_t kFiveBaudInitUs = 2210000;

}  // namespace

// The first word is a device ID or a channel ID depending on the IOCTL, so the IOCTL is classified
// before the ID is checked. An unsupported IOCTL therefore gets ERR_INVALID_IOCTL_ID even when the
// ID is wrong as well.
Outcome PassThruDevice::Ioctl(RequestReader& in) {
    const uint32_t id = in.U32();
    const uint32_t ioctlId = in.U32();
    if (!in.ok())
        return MalformedRequest();
    if (ioctlId == READ_VBATT || ioctlId == READ_PROG_VOLTAGE) {
        if (id != kSimDeviceId)
            return Fail(ERR_INVALID_DEVICE_ID, "Unknown device ID.");
        Reply r = StatusReply(STATUS_NOERROR);
        // The programming voltage is the one SetProgrammingVoltage last stored, which is 0 while a
        // pin is shorted to ground or none is driven.
        AppendBE32(r.data, ioctlId == READ_VBATT ? options_.batteryMv : programmingMv_);
        return r;
    }
    if (IsVendorIoctl(ioctlId)) {
        if (id != kSimDeviceId)
            return Fail(ERR_INVALID_DEVICE_ID, "Unknown device ID.");
        return VendorIoctl(ioctlId, in);
    }
    // FindChannel gives null when the ID names no open channel, so the handler receives the raw ID
    // and has to cope with a null channel.
    if (VendorDevice::Serves(ioctlId))
        return vendor_.Handle(id, ioctlId, in, FindChannel(id));
    // 0x06 lies inside the numeric range but has no case in ChannelIoctl, so it is excluded here
    // and refused before any channel lookup.
    const bool channelIoctl =
        ioctlId == GET_CONFIG || ioctlId == SET_CONFIG ||
        (ioctlId >= FIVE_BAUD_INIT && ioctlId <= DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE && ioctlId != 0x06);
    if (!channelIoctl)
        return Fail(ERR_INVALID_IOCTL_ID, "Unsupported IOCTL.");
    return OnChannel(id, [&](Channel& channel) { return ChannelIoctl(channel, ioctlId, in); });
}

Outcome PassThruDevice::ChannelIoctl(Channel& channel, uint32_t ioctlId, RequestReader& in) {
    const uint32_t protocol = channel.protocolId();
    switch (ioctlId) {
        case GET_CONFIG:
        case SET_CONFIG: {
            const uint32_t count = in.U32();
            // The limit is tested before the loop and bounds the answer too: 64 pairs of 8 bytes
            // add at most 512 bytes after the count.
            if (!in.ok() || count > 64)
                return MalformedRequest();
            Reply r = StatusReply(STATUS_NOERROR);
            AppendBE32(r.data, count);
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t parameter = in.U32();
                uint32_t value = ioctlId == SET_CONFIG ? in.U32() : 0;
                if (!in.ok())
                    return MalformedRequest();
                // Parameters are handled one at a time with no rollback here. If the third of five
                // settings is refused, the first two have already been passed to the channel, and
                // the answer carries only the failure.
                const uint32_t status = ioctlId == SET_CONFIG ? channel.SetConfig(parameter, value)
                                                              : channel.GetConfig(parameter, value);
                if (status == ERR_NOT_SUPPORTED)
                    return Fail(status, "Parameter not supported on this protocol.");
                if (status != STATUS_NOERROR)
                    return Fail(status, "Invalid parameter value.");
                if (ioctlId == GET_CONFIG) {
                    AppendBE32(r.data, parameter);
                    AppendBE32(r.data, value);
                }
            }
            return r;
        }
        case FIVE_BAUD_INIT:
            return FiveBaudInit(channel, in);
        case FAST_INIT:
            return FastInit(channel, in);
        case CLEAR_TX_BUFFER:
            channel.ClearTx();
            return StatusReply(STATUS_NOERROR);
        case CLEAR_RX_BUFFER:
            channel.ClearRx();
            return StatusReply(STATUS_NOERROR);
        case CLEAR_PERIODIC_MSGS:
            channel.ClearPeriodic();
            return StatusReply(STATUS_NOERROR);
        case CLEAR_MSG_FILTERS:
            channel.ClearFilters();
            return StatusReply(STATUS_NOERROR);
        case CLEAR_FUNCT_MSG_LOOKUP_TABLE:
        case ADD_TO_FUNCT_MSG_LOOKUP_TABLE:
        case DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE: {
            if (protocol != J1850PWM)
                return Fail(ERR_INVALID_IOCTL_ID, "Functional lookup table needs J1850PWM.");
            if (ioctlId == CLEAR_FUNCT_MSG_LOOKUP_TABLE) {
                channel.ClearFunctional();
                return StatusReply(STATUS_NOERROR);
            }
            const uint32_t n = in.U32();
            // Comparing the bytes left with n comes before the iterator arithmetic below, which
            // would otherwise run past the request: n = 10 with 6 bytes left is malformed.
            if (!in.ok() || in.left() < n)
                return MalformedRequest();
            if (n == 0)
                return Fail(ERR_INVALID_IOCTL_VALUE, "No addresses given.");
            std::vector<uint8_t> addresses(in.data().begin() + in.pos(), in.data().begin() + in.pos() + n);
            if (ioctlId == DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE) {
                channel.DeleteFunctional(addresses);
                return StatusReply(STATUS_NOERROR);
            }
            const uint32_t status = channel.AddFunctional(addresses);
            return status == STATUS_NOERROR ? StatusReply(status)
                                            : Fail(status, "Functional lookup table full.");
        }
        default:
            return Fail(ERR_INVALID_IOCTL_ID, "Unsupported IOCTL.");
    }
}

// The exchange with the vehicle happens at once and only the answer is held back, for success and
// failure alike. The channel is thus already initialised, or the error text already stored, while
// the host still waits.
Outcome PassThruDevice::FiveBaudInit(Channel& channel, RequestReader& in) {
    const uint8_t address = in.U8();
    if (!in.ok())
        return MalformedRequest();
    if (!IsKLineProtocol(channel.protocolId()))
        return Fail(ERR_INVALID_IOCTL_ID, "Five-baud init needs the K-line.");
    uint8_t kb1 = 0;
    uint8_t kb2 = 0;
    Reply reply;
    if (vehicle_.FiveBaudInit(address, channel.protocolId() == ISO14230, kb1, kb2)) {
        channel.SetInitialised(true);
        reply = StatusReply(STATUS_NOERROR);
        reply.data.push_back(kb1);
        reply.data.push_back(kb2);
    } else {
        reply = Fail(ERR_FAILED, "No sync byte from the ECU.");
    }
    const uint64_t now = scheduler_.Now();
    // With bus timing on, the answer is due 2.21 s after the request; with it off, the due time is
    // the current time.
    return std::unique_ptr<PendingCommand>(
        new DelayedReply(std::move(reply), now, now + (options_.busTiming ? kFiveBaudInitUs : 0)));
}

// Two flags choose the form of the request. Input with output sends the message and returns the
// ECU's response, input alone drops the response, and neither marks the channel initialised
// without any exchange. Output alone is refused, because there would be no response to return.
Outcome PassThruDevice::FastInit(Channel& channel, RequestReader& in) {
    const uint32_t hasInput = in.U32();
    const uint32_t hasOutput = in.U32();
    if (!in.ok())
        return MalformedRequest();
    if (channel.protocolId() != ISO14230)
        return Fail(ERR_INVALID_IOCTL_ID, "Fast init needs ISO14230.");
    SimMsg request;
    if (hasInput) {
        // Decoding works on the raw buffer, starting where the reader stopped after the two flags.
        size_t pos = in.pos();
        if (DecodeWireMessage(in.data().data(), in.data().size(), pos, request) != WireDecode::kOk)
            return MalformedRequest();
        if (request.ProtocolID != ISO14230)
            return Fail(ERR_MSG_PROTOCOL_ID, "Init message of another protocol.");
    } else if (hasOutput) {
        return Fail(ERR_FAILED, "No StartCommunication request to answer.");
    }
    std::vector<uint8_t> response;
    if (hasInput && !vehicle_.FastInit(request.data, response))
        return Fail(ERR_FAILED, "No response from the ECU.");
    channel.SetInitialised(true);
    Reply r = StatusReply(STATUS_NOERROR);
    if (hasOutput) {
        // The message count, always 1 here, precedes the flattened message. Output implies input
        // at this point, so the response comes from a successful FastInit of the vehicle.
        AppendBE32(r.data, 1);
        SimMsg msg;
        msg.ProtocolID = ISO14230;
        msg.Timestamp = uint32_t(scheduler_.Now());
        msg.data = response;
        // The index points at the last byte of the response, for example 6 for a response of 7
        // bytes.
        msg.ExtraDataIndex = uint32_t(response.size() - 1);
        EncodeWireMessage(msg, uint8_t(options_.outputFlattenType), r.data);
    }
    return r;
}

}  // namespace qlq::sim
