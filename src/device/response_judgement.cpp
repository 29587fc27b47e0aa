#include "device/response_judgement.h"

#include "foundation/byte_order.h"

namespace qlq {
namespace {

enum class ErrorClass { kTransmission, kCommand, kSequenceNumber, kResponsePending, kUnknown };

ErrorClass ClassifyErrorCode(uint16_t code) {
    switch (code) {
        case kErrBadCrc:
        case kErrReceiveTimeout:
        case kErrReceiveBufferOverflow:
        case kErrInvalidDataIo:
            return ErrorClass::kTransmission;
        case kErrInvalidSequenceNumber:
            return ErrorClass::kSequenceNumber;
        case kStatusResponsePending:
            return ErrorClass::kResponsePending;
        case kErrInternalFault:
        case kErrHardwareFault:
            return ErrorClass::kCommand;
        default:
            break;
    }
    if ((code >= kErrSendBufferOverflow && code <= kErrPassThruMsgTooLarge) ||
        (code >= kErrDeviceInfoInvalid && code <= kErrFirmwareUpgradeSequenceFault)) {
        return ErrorClass::kCommand;
    }
    return ErrorClass::kUnknown;
}

}  // namespace

PendingStatus ReadPendingStatus(const CommandPacketView& packet, const PendingRequest& request) {
    PendingStatus status;
    if (request.protocolRevision < 4) {
        status.check = PendingCheck::kRevisionTooOld;
        return status;
    }
    const ByteView data = packet.Data;
    if (data.size() < 4) {
        status.check = PendingCheck::kTooShort;
        return status;
    }
    status.format = ReadBE32(data.data());
    if (status.format == 1 && data.size() < 12) {
        status.check = PendingCheck::kTooShortForFormat1;
        return status;
    }
    if (status.format == 2 && data.size() < 18) {
        status.check = PendingCheck::kTooShortForFormat2;
        return status;
    }
    if (status.format != 1 && status.format != 2) {
        status.check = PendingCheck::kUnknownFormat;
        return status;
    }
    status.sequenceNumber = ReadBE16(data.data() + 4);
    status.command = ReadBE16(data.data() + 6);
    status.statusValue = ReadBE32(data.data() + 8);
    if (status.format == 2) {
        status.progress = ReadBE16(data.data() + 12);
        status.remainingMs = ReadBE32(data.data() + 14);
    }
    const bool ours = status.sequenceNumber == request.sequenceNumber || status.command == request.command;
    status.check = ours ? PendingCheck::kMatches : PendingCheck::kForAnotherRequest;
    return status;
}

PacketJudgement JudgeReceivedPacket(const CommandPacketView& packet, const PendingRequest& request) {
    const uint16_t packetSequence = packet.SequenceNumber & kSequenceNumberMask;
    if (packet.Command == request.command &&
        (packetSequence == request.sequenceNumber || (request.unsequenced && packetSequence == 0))) {
        return {PacketVerdict::kAccept, PacketReason::kResponse, {}};
    }
    if ((packet.Command & kCommandErrorBit) == 0)
        return {PacketVerdict::kSkip, PacketReason::kUnrelated, {}};
    switch (ClassifyErrorCode(packet.Command)) {
        case ErrorClass::kTransmission:
            return {PacketVerdict::kResend, PacketReason::kTransmissionError, {}};
        case ErrorClass::kCommand:
            if (packetSequence == request.sequenceNumber)
                return {PacketVerdict::kFail, PacketReason::kCommandError, {}};
            return {PacketVerdict::kSkip, PacketReason::kOtherRequestsError, {}};
        case ErrorClass::kSequenceNumber:
            if (request.sequenceNumber != 0)
                return {PacketVerdict::kFail, PacketReason::kSequenceNumberError, {}};
            return {PacketVerdict::kSkip, PacketReason::kOutOfBandSequenceNumberError, {}};
        case ErrorClass::kResponsePending: {
            const PendingStatus pending = ReadPendingStatus(packet, request);
            if (pending.check == PendingCheck::kMatches)
                return {PacketVerdict::kExtend, PacketReason::kResponsePending, pending};
            return {PacketVerdict::kSkip, PacketReason::kInvalidResponsePending, pending};
        }
        case ErrorClass::kUnknown:
            break;
    }
    return {PacketVerdict::kFail, PacketReason::kUnknownError, {}};
}

}  // namespace qlq
