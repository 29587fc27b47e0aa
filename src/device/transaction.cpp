// The command transaction engine: one request, written with retries, and the wait for its response
// through lost packets, transmission errors, other requests' answers and out-of-band traffic.
#include <algorithm>

#include "device/hbxj2534_class.h"
#include "device/response_judgement.h"

namespace qlq {
namespace {

constexpr int kWriteAttempts = 5;
constexpr uint32_t kWriteRetryPauseMs = 500;
constexpr int kSendAttempts = 3;
constexpr uint32_t kMinimumReceiveTimeoutMs = 20;
constexpr uint32_t kMinimumTransmissionErrorPauseMs = 500;
constexpr uint64_t kResponsePendingExtensionMs = 500;
// A device may keep one command alive with response-pending statuses, but not without end (it would
// hold the caller and the device's lock for ever): from its first valid pending status a command is
// extended for this long at most, then it fails without being sent again.
constexpr uint64_t kMaxResponsePendingMs = 5 * 60 * 1000;
// Numbering wraps from 0x7FFF to 1 and skips 0, which marks an unsequenced request.
constexpr uint16_t kLastSequenceNumber = 0x7FFF;

// True, with the reason logged, when the device's link is gone for good: nothing is worth waiting for.
bool LinkLostLogged(HBXJ2534Class& device, const char* method) {
    const std::string reason = device.LinkLostReason();
    if (reason.empty())
        return false;
    device.Log("%s() Link lost: %s", method, reason.c_str());
    return true;
}

}  // namespace

std::string HBXJ2534Class::LinkLostReason() const {
    return dataPort_ ? dataPort_->LinkLostReason() : std::string();
}

bool HBXJ2534Class::BuildByteProtocolCommandSendBuffer(uint16_t command, uint32_t packetType) {
    uint16_t sequenceNumber = 0;
    if (packetType == kPacketSequenced) {
        sequenceNumber = nextSequenceNumber_;
    } else if (packetType != kPacketUnsequenced) {
        Log("BuildByteProtocolCommandSendBuffer() Unknown packet type!");
        return false;
    }
    if (sendBuffer_.BodySize() > kMaxPacketDataLength) {
        Log("BuildByteProtocolCommandSendBuffer() Packet is too big for send buffer!");
        return false;
    }
    sendLength_ = static_cast<uint32_t>(sendBuffer_.Finish(command, sequenceNumber));
    sequenceNumberInUse_ = sequenceNumber;
    return true;
}

bool HBXJ2534Class::SendByteProtocolCommandBuffer() {
    if (!dataPort_) {
        Log("SendByteProtocolCommandBuffer() Data port is NULL!");
        return false;
    }
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        if (dataPort_->WriteAndTrace(sendBuffer_.Packet(), sendLength_))
            return true;
        Log("SendByteProtocolCommandBuffer() Write error!");
        if (LinkLostLogged(*this, "SendByteProtocolCommandBuffer"))
            return false;
        clock_->SleepMs(kWriteRetryPauseMs);
    }
    Log("SendByteProtocolCommandBuffer() Write failed after five attempts, closing data port connection!");
    DropDataPort();
    return false;
}

const CommandPacketView* HBXJ2534Class::ReceiveByteProtocolCommandPacket(uint32_t timeoutMs) {
    return ReceiveByteProtocolCommandPacket(timeoutMs, clock_->NowMs());
}

const CommandPacketView* HBXJ2534Class::ReceiveByteProtocolCommandPacket(uint32_t timeoutMs,
                                                                         uint64_t startMs) {
    if (Tracing())
        Log("ReceiveByteProtocolCommandPacket() Timeout = %u", timeoutMs);
    const uint64_t start = startMs;
    uint64_t now = start;
    bool received = false;  // the last pass read bytes, and `now` is still from before the read
    do {
        if (IsCommandPacketInReceiveQueue()) {
            if (ExtractCommandPacketFromReceiveQueue()) {
                // Bytes left behind (the start of the next packet) age from their arrival.
                if (ReceiveQueueLength() > 0)
                    LastReceiveTime();
                if (receivedPacket_.IsOutOfBand())
                    ProcessOutOfBandPacket(receivedPacket_);
                return &receivedPacket_;
            }
            now = clock_->NowMs();
            received = false;
        } else if (!CanReceive()) {
            // Without a working port every read fails at once: waiting out the time would only spin.
            LinkLostLogged(*this, "ReceiveByteProtocolCommandPacket");
            return nullptr;
        } else {
            // Bytes that completed no packet arrived just now: their time is the time now.
            if (received) {
                now = LastReceiveTime();
                if (now - start >= timeoutMs)
                    break;
            }
            const uint32_t left = static_cast<uint32_t>(timeoutMs - (now - start));
            received = ReadIntoReceiveQueue(left);
            if (!received)
                now = clock_->NowMs();
        }
    } while (now - start < timeoutMs);
    return nullptr;
}

void HBXJ2534Class::LogPendingStatus(const PendingStatus& status) {
    switch (status.check) {
        case PendingCheck::kRevisionTooOld:
            Log("IsValidErrorStatusResponsePendingPacket() Invalid protocol revision! ProtocolRevision = %u",
                protocolRevision_);
            return;
        case PendingCheck::kTooShort:
            Log("IsValidErrorStatusResponsePendingPacket() Packet too small!");
            return;
        default:
            break;
    }
    Log("IsValidErrorStatusResponsePendingPacket() Received packet with data format: 0x%08X", status.format);
    switch (status.check) {
        case PendingCheck::kTooShortForFormat1:
            Log("IsValidErrorStatusResponsePendingPacket() Packet too small for revision 1!");
            return;
        case PendingCheck::kTooShortForFormat2:
            Log("IsValidErrorStatusResponsePendingPacket() Packet too small for revision 2!");
            return;
        case PendingCheck::kUnknownFormat:
            Log("IsValidErrorStatusResponsePendingPacket() Unknown/unsupported data format!");
            return;
        default:
            break;
    }
    Log("IsValidErrorStatusResponsePendingPacket() Received response pending for: SEQ: 0x%04X CMD: 0x%04X "
        "StatusValue: 0x%08X",
        status.sequenceNumber, status.command, status.statusValue);
    if (status.format == 2) {
        Log("IsValidErrorStatusResponsePendingPacket() Percent complete:   %10.2f %%      [0x%04X]",
            (status.progress & 0x0FFF) * 100.0 / 4095.0, status.progress);
        const std::string remainingText = status.remainingMs == 0
                                              ? std::string("    UNKNOWN   ")
                                              : Format("%10.3f sec", status.remainingMs / 1000.0);
        Log("IsValidErrorStatusResponsePendingPacket() Time remaining:     %s    [0x%08X]",
            remainingText.c_str(), status.remainingMs);
    }
    if (status.check == PendingCheck::kMatches) {
        Log("IsValidErrorStatusResponsePendingPacket() Error/status packet is valid.");
        return;
    }
    Log("IsValidErrorStatusResponsePendingPacket() Error/status packet does not match our previously sent "
        "packet!");
}

void HBXJ2534Class::LogJudgement(const PacketJudgement& judgement) {
    if (judgement.reason == PacketReason::kUnrelated)
        return;
    Log("SendByteProtocolCommand() Got an error response command.");
    switch (judgement.reason) {
        case PacketReason::kTransmissionError:
            Log("SendByteProtocolCommand() This is a transmission error, retrying...");
            break;
        case PacketReason::kCommandError:
            Log("SendByteProtocolCommand() This is a command error, returning NULL!");
            break;
        case PacketReason::kOtherRequestsError:
            Log("SendByteProtocolCommand() This error response command was for some other request.");
            break;
        case PacketReason::kSequenceNumberError:
            Log("SendByteProtocolCommand() This is a sequence number error, closing data port connection and "
                "returning NULL!");
            break;
        case PacketReason::kOutOfBandSequenceNumberError:
            Log("SendByteProtocolCommand() Received sequence number error response to out-of-band packet, "
                "ignoring...");
            break;
        case PacketReason::kResponsePending:
        case PacketReason::kInvalidResponsePending:
            LogPendingStatus(judgement.pending);
            if (judgement.reason == PacketReason::kResponsePending)
                Log("SendByteProtocolCommand() Response still pending, waiting at least 500ms longer...");
            break;
        case PacketReason::kUnknownError:
            Log("SendByteProtocolCommand() Unknown error. Returning NULL!");
            break;
        case PacketReason::kResponse:
        case PacketReason::kUnrelated:
            break;
    }
}

const CommandPacketView* HBXJ2534Class::SendByteProtocolCommand(uint16_t command, uint32_t packetType,
                                                                uint32_t responseTimeoutMs) {
    if (Tracing()) {
        Log("SendByteProtocolCommand() Command = 0x%04X [%s] DataLength = %u ResponseTimeout = %u", command,
            GetCommandName(command), static_cast<uint32_t>(sendBuffer_.BodySize()), responseTimeoutMs);
    }
    pendingResponseTime_ = 0;
    if (!BuildByteProtocolCommandSendBuffer(command, packetType)) {
        Log("SendByteProtocolCommand() Failed to build send buffer!");
        return nullptr;
    }
    const uint16_t sequenceNumber = sequenceNumberInUse_;
    const PendingRequest request{command, sequenceNumber, packetType == kPacketUnsequenced,
                                 protocolRevision_};
    uint64_t firstPendingTime = 0;
    bool written = false;
    for (int attempt = 1; attempt <= kSendAttempts; ++attempt) {
        if (attempt > 1)
            Log("SendByteProtocolCommand() Response not received, retrying...");
        if (!SendByteProtocolCommandBuffer()) {
            if (!LinkLostReason().empty())
                return nullptr;
            continue;
        }
        if (!written && sequenceNumber != 0) {
            nextSequenceNumber_ = nextSequenceNumber_ >= kLastSequenceNumber ? 1 : nextSequenceNumber_ + 1;
        }
        written = true;

        const uint64_t start = clock_->NowMs();
        uint64_t now = start;
        for (;;) {
            const uint64_t elapsed = now - start;
            uint32_t receiveTimeout =
                elapsed >= responseTimeoutMs ? 0 : static_cast<uint32_t>(responseTimeoutMs - elapsed);
            if (receiveTimeout < kMinimumReceiveTimeoutMs) {
                Log("SendByteProtocolCommand() Receive timeout too low (%ums). Setting to 20ms.",
                    receiveTimeout);
                receiveTimeout = kMinimumReceiveTimeoutMs;
            }
            const CommandPacketView* packet = ReceiveByteProtocolCommandPacket(receiveTimeout, now);
            if (packet == nullptr && !CanReceive())
                return nullptr;
            if (packet != nullptr) {
                if (Tracing()) {
                    Log("SendByteProtocolCommand() Received response with sequence number 0x%04X and command "
                        "0x%04X.",
                        packet->SequenceNumber, packet->Command);
                }
                const PacketJudgement judgement = JudgeReceivedPacket(*packet, request);
                if (judgement.verdict == PacketVerdict::kAccept) {
                    if (Tracing())
                        Log("SendByteProtocolCommand() Done!");
                    return packet;
                }
                LogJudgement(judgement);
                switch (judgement.verdict) {
                    case PacketVerdict::kResend: {
                        clock_->SleepMs(std::max(responseTimeoutMs, kMinimumTransmissionErrorPauseMs));
                        if (dataPort_)
                            dataPort_->FlushAndTrace();
                        const uint32_t queued = ReceiveQueueLength();
                        if (queued > 0)
                            Log("SendByteProtocolCommand() Discarding %u bytes from receive queue.", queued);
                        ClearReceiveQueue();
                        break;
                    }
                    case PacketVerdict::kFail:
                        if (judgement.reason == PacketReason::kSequenceNumberError)
                            DropDataPort();
                        return nullptr;
                    case PacketVerdict::kExtend:
                        pendingResponseTime_ = clock_->NowMs();
                        if (firstPendingTime == 0)
                            firstPendingTime = pendingResponseTime_;
                        break;
                    case PacketVerdict::kAccept:
                    case PacketVerdict::kSkip:
                        break;
                }
            }
            now = clock_->NowMs();
            if (now - start < responseTimeoutMs)
                continue;
            if (pendingResponseTime_ != 0 && now < pendingResponseTime_ + kResponsePendingExtensionMs) {
                if (now - firstPendingTime < kMaxResponsePendingMs)
                    continue;
                Log("SendByteProtocolCommand() Response pending for more than %u seconds, giving up!",
                    static_cast<uint32_t>(kMaxResponsePendingMs / 1000));
                return nullptr;
            }
            break;
        }
    }
    return nullptr;
}

}  // namespace qlq
