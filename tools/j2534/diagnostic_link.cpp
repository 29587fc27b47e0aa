#include "diagnostic_link.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "command_line.h"
#include "platform/process.h"

namespace qlq::app {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kNegativeResponse = 0x7F;
constexpr uint8_t kResponsePending = 0x78;
constexpr uint32_t kPendingWaitMs = 5000;
// An ECU that keeps answering "response pending" is given up on after this long: a long erase of a
// large flash takes well under a minute.
constexpr uint32_t kMaxPendingMs = 120000;
// Waits for an answer are cut into slices this long, so that Ctrl+C is seen soon.
constexpr uint32_t kReadSliceMs = 100;
// Big transfers take a while on a 500 kbit/s bus; the library waits at most this long for one write.
constexpr uint32_t kWriteTimeoutMs = 5000;
constexpr uint32_t kMax11BitId = 0x7FF;
// ISO 15765-4's functional request identifiers.
constexpr uint32_t kFunctional11BitId = 0x7DF;
constexpr uint32_t kFunctional29BitId = 0x18DB33F1;

// Milliseconds to the deadline, clamped at 0 because a negative difference cast to uint32_t would
// turn into a huge wait. The cast to milliseconds truncates, so less than 1 ms left already counts
// as expired.
uint32_t Remaining(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

uint32_t ParseId(const std::string& text) {
    return ParseHex(text, "--address identifier", 0x1FFFFFFF);
}

// The address bytes in front of the data: the target's on requests, the tester's on answers.
std::vector<uint8_t> Header(uint32_t id, const std::optional<uint8_t>& address) {
    std::vector<uint8_t> bytes = IdBytes(id);
    if (address)
        bytes.push_back(*address);
    return bytes;
}

}  // namespace

// Most significant byte first, the order in which an identifier leads the message data: 0x7E0
// becomes 00 00 07 E0.
std::vector<uint8_t> IdBytes(uint32_t id) {
    return {uint8_t(id >> 24), uint8_t(id >> 16), uint8_t(id >> 8), uint8_t(id)};
}

EcuAddress ParseEcuAddress(const std::string& text) {
    EcuAddress address;
    const size_t colon = text.find(':');
    address.requestId = ParseId(text.substr(0, colon));
    address.extendedIds = address.requestId > kMax11BitId;
    if (colon != std::string::npos) {
        address.responseId = ParseId(text.substr(colon + 1));
        if ((address.responseId > kMax11BitId) != address.extendedIds)
            throw UsageError("--address " + text + " mixes 11-bit and 29-bit identifiers");
    } else if (!address.extendedIds && address.requestId >= 0x7E0 && address.requestId <= 0x7E7) {
        address.responseId = address.requestId + 8;
    } else if (address.extendedIds && (address.requestId & 0xFFFF0000u) == 0x18DA0000u) {
        address.responseId =
            0x18DA0000u | ((address.requestId & 0xFF) << 8) | ((address.requestId >> 8) & 0xFF);
    } else {
        throw UsageError("--address " + text + " needs the response identifier too (REQUEST:RESPONSE)");
    }
    return address;
}

void ParseExtendedAddress(const std::string& text, EcuAddress& address) {
    const size_t colon = text.find(':');
    address.targetAddress = static_cast<uint8_t>(ParseHex(text.substr(0, colon), "--ext-address", 0xFF));
    address.sourceAddress =
        colon == std::string::npos
            ? uint8_t{0xF1}
            : static_cast<uint8_t>(ParseHex(text.substr(colon + 1), "--ext-address", 0xFF));
}

std::string EcuAddressText(const EcuAddress& a) {
    char text[64];
    std::snprintf(text, sizeof text, a.extendedIds ? "0x%08X -> 0x%08X" : "0x%03X -> 0x%03X", a.requestId,
                  a.responseId);
    return text;
}

std::string NrcName(uint8_t nrc) {
    static const struct {
        uint8_t code;
        const char* name;
    } kNames[] = {
        {0x10, "generalReject"},
        {0x11, "serviceNotSupported"},
        {0x12, "subFunctionNotSupported"},
        {0x13, "incorrectMessageLengthOrInvalidFormat"},
        {0x14, "responseTooLong"},
        {0x21, "busyRepeatRequest"},
        {0x22, "conditionsNotCorrect"},
        {0x24, "requestSequenceError"},
        {0x25, "noResponseFromSubnetComponent"},
        {0x26, "failurePreventsExecutionOfRequestedAction"},
        {0x31, "requestOutOfRange"},
        {0x33, "securityAccessDenied"},
        {0x35, "invalidKey"},
        {0x36, "exceedNumberOfAttempts"},
        {0x37, "requiredTimeDelayNotExpired"},
        {0x70, "uploadDownloadNotAccepted"},
        {0x71, "transferDataSuspended"},
        {0x72, "generalProgrammingFailure"},
        {0x73, "wrongBlockSequenceCounter"},
        {0x78, "requestCorrectlyReceived-ResponsePending"},
        {0x7E, "subFunctionNotSupportedInActiveSession"},
        {0x7F, "serviceNotSupportedInActiveSession"},
        {0x81, "rpmTooHigh"},
        {0x82, "rpmTooLow"},
        {0x83, "engineIsRunning"},
        {0x84, "engineIsNotRunning"},
        {0x85, "engineRunTimeTooLow"},
        {0x86, "temperatureTooHigh"},
        {0x87, "temperatureTooLow"},
        {0x88, "vehicleSpeedTooHigh"},
        {0x89, "vehicleSpeedTooLow"},
        {0x8A, "throttle/PedalTooHigh"},
        {0x8B, "throttle/PedalTooLow"},
        {0x8C, "transmissionRangeNotInNeutral"},
        {0x8D, "transmissionRangeNotInGear"},
        {0x8F, "brakeSwitch(es)NotClosed"},
        {0x90, "shifterLeverNotInPark"},
        {0x91, "torqueConverterClutchLocked"},
        {0x92, "voltageTooHigh"},
        {0x93, "voltageTooLow"},
    };
    for (const auto& n : kNames)
        if (n.code == nrc)
            return n.name;
    return nrc >= 0x38 && nrc <= 0x4F   ? "reservedByExtendedDataLinkSecurityDocument"
           : nrc >= 0x94 && nrc <= 0xFE ? "reservedForSpecificConditionsNotCorrect"
                                        : "ISOSAEReserved";
}

std::string NegativeResponseText(uint8_t service, uint8_t nrc) {
    char text[160];
    std::snprintf(text, sizeof text, "service 0x%02X refused by the ECU: %s (NRC 0x%02X)", service,
                  NrcName(nrc).c_str(), nrc);
    return text;
}

DiagnosticLink::DiagnosticLink(Device& device, const EcuAddress& address, uint32_t baud)
    : channel_(device, ISO15765, address.extendedIds ? CAN_29BIT_ID : 0, baud), address_(address) {
    const std::vector<uint8_t> pattern = Header(address_.responseId, address_.sourceAddress);
    const std::vector<uint8_t> mask(pattern.size(), 0xFF);
    const std::vector<uint8_t> flowControl = Header(address_.requestId, address_.targetAddress);
    channel_.StartFilter(FLOW_CONTROL_FILTER, mask, pattern, &flowControl,
                         MessageFlags() & ~ISO15765_FRAME_PAD);
}

PASSTHRU_MSG DiagnosticLink::MessageTo(const std::vector<uint8_t>& payload) const {
    std::vector<uint8_t> bytes = Header(address_.requestId, address_.targetAddress);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return MakeMessage(ISO15765, bytes, MessageFlags());
}

uint32_t DiagnosticLink::MessageFlags() const {
    uint32_t flags = ISO15765_FRAME_PAD;
    if (address_.extendedIds)
        flags |= CAN_29BIT_ID;
    if (address_.targetAddress)
        flags |= ISO15765_ADDR_TYPE;
    return flags;
}

bool IsNegativeResponse(const std::vector<uint8_t>& answer) {
    return answer.size() >= 3 && answer[0] == kNegativeResponse;
}

std::optional<std::vector<uint8_t>> DiagnosticLink::Ask(const std::vector<uint8_t>& request,
                                                        const AskOptions& options) {
    const size_t header = address_.targetAddress ? 5 : 4;
    if (request.empty() || request.size() + header > PASSTHRU_MSG_DATA_SIZE)
        throw SessionError("a diagnostic request needs 1 to " +
                           std::to_string(PASSTHRU_MSG_DATA_SIZE - header) + " bytes");
    const uint8_t service = request[0];
    PASSTHRU_MSG msg = MessageTo(request);
    if (options.functional) {
        const std::vector<uint8_t> id =
            IdBytes(address_.extendedIds ? kFunctional29BitId : kFunctional11BitId);
        std::copy(id.begin(), id.end(), msg.Data);
    }
    channel_.Write(msg, kWriteTimeoutMs);

    const std::vector<uint8_t> expected = Header(address_.responseId, address_.sourceAddress);
    const Clock::time_point start = Clock::now();
    Clock::time_point deadline = start + std::chrono::milliseconds(options.timeoutMs);
    std::vector<PASSTHRU_MSG> received(1);
    char text[160];
    for (;;) {
        if (InterruptRequested()) {
            std::snprintf(text, sizeof text,
                          "interrupted while waiting for the ECU's answer to service 0x%02X", service);
            throw SessionError(text);
        }
        const uint32_t left = Remaining(deadline);
        if (left == 0) {
            if (options.answerOptional)
                return std::nullopt;
            std::snprintf(text, sizeof text, "no answer from the ECU to service 0x%02X within %u ms", service,
                          static_cast<unsigned>(options.timeoutMs));
            throw SessionError(text);
        }
        if (channel_.Read(received, std::min(left, kReadSliceMs)) == 0)
            continue;
        const PASSTHRU_MSG& in = received[0];
        // Transmit confirmations, echoes and first-frame notices carry no answer.
        if (in.RxStatus & (TX_MSG_TYPE | TX_INDICATION | START_OF_MESSAGE))
            continue;
        const std::vector<uint8_t> bytes = MessageBytes(in);
        if (bytes.size() <= expected.size() || !std::equal(expected.begin(), expected.end(), bytes.begin()))
            continue;
        std::vector<uint8_t> payload(bytes.begin() + static_cast<std::ptrdiff_t>(expected.size()),
                                     bytes.end());
        if (IsNegativeResponse(payload) && payload[1] == service) {
            if (payload[2] != kResponsePending)
                return payload;
            if (Clock::now() - start > std::chrono::milliseconds(kMaxPendingMs)) {
                std::snprintf(text, sizeof text,
                              "the ECU answered service 0x%02X with \"response pending\" (NRC 0x78) for "
                              "%u s and never finished",
                              service, static_cast<unsigned>(kMaxPendingMs / 1000));
                throw SessionError(text);
            }
            if (options.onPending)
                options.onPending();
            deadline = Clock::now() + std::chrono::milliseconds(kPendingWaitMs);
            continue;
        }
        if (payload[0] == static_cast<uint8_t>(service + 0x40))
            return payload;
    }
}

std::vector<uint8_t> DiagnosticLink::Request(const std::vector<uint8_t>& request, uint32_t timeoutMs) {
    AskOptions options;
    options.timeoutMs = timeoutMs;
    std::vector<uint8_t> answer = *Ask(request, options);
    if (IsNegativeResponse(answer))
        throw SessionError(NegativeResponseText(answer[1], answer[2]));
    return answer;
}

}  // namespace qlq::app
