// What the transaction engine makes of one packet received while it waits for a request's response.
#pragma once

#include <cstdint>

#include "device/packet.h"

namespace qlq {

// The request being waited for, and the engine state that decides how its answers are read.
struct PendingRequest {
    uint16_t command = 0;
    uint16_t sequenceNumber = 0;    // 0 for an unsequenced request
    bool unsequenced = false;       // an unsequenced request also takes a response numbered 0
    uint32_t protocolRevision = 0;  // response-pending statuses count from revision 4 on
};

enum class PacketVerdict {
    kAccept,  // the response: the request is done
    kSkip,    // not for this request: keep waiting
    kExtend,  // the device is still working on the request: keep waiting past the response time
    kResend,  // the device lost the request: pause, flush, and send again once the wait is over
    kFail,    // the request failed: stop without sending again
};

enum class PacketReason {
    kResponse,
    kUnrelated,  // a packet that is neither the response nor an error
    kTransmissionError,
    kCommandError,                  // the device refused this request
    kOtherRequestsError,            // a command error numbered for another request
    kSequenceNumberError,           // the device lost count of the numbers: the link must be dropped
    kOutOfBandSequenceNumberError,  // a number error for an unsequenced packet
    kResponsePending,
    kInvalidResponsePending,  // a pending status that does not count (see PendingCheck)
    kUnknownError,
};

// How a response-pending status's data was read; anything but kMatches leaves it without effect.
enum class PendingCheck {
    kMatches,
    kRevisionTooOld,
    kTooShort,
    kTooShortForFormat1,
    kTooShortForFormat2,
    kUnknownFormat,
    kForAnotherRequest,
};

// A response-pending status's data as far as it could be read (fields past the failed check are 0).
struct PendingStatus {
    PendingCheck check = PendingCheck::kTooShort;
    uint32_t format = 0;
    uint16_t sequenceNumber = 0;
    uint16_t command = 0;
    uint32_t statusValue = 0;
    uint16_t progress = 0;     // format 2: low 12 bits = fraction of 4095 done
    uint32_t remainingMs = 0;  // format 2: 0 = unknown
};

struct PacketJudgement {
    PacketVerdict verdict;
    PacketReason reason;
    PendingStatus pending;  // filled for a response-pending status
};

// Judges `packet` against `request`; no side effects (the engine does the waiting, flushing,
// logging and dropping of the link the verdict asks for).
PacketJudgement JudgeReceivedPacket(const CommandPacketView& packet, const PendingRequest& request);

// Reads a response-pending status's data and checks it names `request` (by number or by command).
PendingStatus ReadPendingStatus(const CommandPacketView& packet, const PendingRequest& request);

}  // namespace qlq
