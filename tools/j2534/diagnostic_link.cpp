/*
 * Carries out one diagnostic exchange at a time on an ISO 15765 channel. The constructor connects
 * and installs the flow-control filter, so a constructed object is ready for Request. Request
 * writes the service bytes behind the 4-byte request identifier, then reads single messages until
 * one settles the matter: the positive answer is returned, while a refusal or an expired deadline
 * is thrown as SessionError. Failures of the underlying calls come up from Channel as exceptions
 * too.
 */
#include "diagnostic_link.h"

#include <chrono>
#include <cstdio>

namespace qlq::app {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kNegativeResponse = 0x7F;
constexpr uint8_t kResponsePending = 0x78;
constexpr uint32_t kPendingWaitMs = 5000;
// Big transfers take a while on a 500 kbit/s bus; the library waits at most this long for one write.
constexpr uint32_t kWriteTimeoutMs = 5000;

// Most significant byte first, the order in which an identifier leads the message data: 0x7E0
// becomes 00 00 07 E0.
std::vector<uint8_t> IdBytes(uint32_t id) {
    return {uint8_t(id >> 24), uint8_t(id >> 16), uint8_t(id >> 8), uint8_t(id)};
}

const char* NrcName(uint8_t nrc) {
    switch (nrc) {
        case 0x10:
            return "general reject";
        case 0x11:
            return "service not supported";
        case 0x12:
            return "sub-function not supported";
        case 0x13:
            return "incorrect message length or format";
        case 0x22:
            return "conditions not correct";
        case 0x24:
            return "request sequence error";
        case 0x31:
            return "request out of range";
        case 0x33:
            return "security access denied";
        case 0x35:
            return "invalid key";
        case 0x36:
            return "exceeded number of attempts";
        case 0x37:
            return "required time delay not expired";
        case 0x70:
            return "upload/download not accepted";
        case 0x71:
            return "transfer data suspended";
        case 0x72:
            return "general programming failure";
        case 0x73:
            return "wrong block sequence counter";
        case 0x7F:
            return "service not supported in active session";
        default:
            return "negative response";
    }
}

// Milliseconds to the deadline, clamped at 0 because a negative difference cast to uint32_t would
// turn into a huge wait. The cast to milliseconds truncates, so less than 1 ms left already counts
// as expired.
uint32_t Remaining(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

}  // namespace

std::string NegativeResponseText(uint8_t service, uint8_t nrc) {
    char text[128];
    std::snprintf(text, sizeof text, "service 0x%02X refused by the ECU: %s (NRC 0x%02X)", service,
                  NrcName(nrc), nrc);
    return text;
}

DiagnosticLink::DiagnosticLink(Device& device, uint32_t requestId, uint32_t responseId, uint32_t baud)
    : channel_(device, ISO15765, 0, baud), requestId_(requestId), responseId_(responseId) {
    // An all-ones mask compares every identifier bit, so just responseId_ matches. The
    // flow-control message holds requestId_, the identifier under which the ECU listens. If
    // StartFilter throws, channel_ is already constructed and its destructor disconnects.
    const std::vector<uint8_t> mask{0xFF, 0xFF, 0xFF, 0xFF};
    const std::vector<uint8_t> pattern = IdBytes(responseId_);
    const std::vector<uint8_t> flowControl = IdBytes(requestId_);
    channel_.StartFilter(FLOW_CONTROL_FILTER, mask, pattern, &flowControl);
}

PASSTHRU_MSG DiagnosticLink::MessageTo(const std::vector<uint8_t>& payload) const {
    std::vector<uint8_t> bytes = IdBytes(requestId_);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return MakeMessage(ISO15765, bytes, ISO15765_FRAME_PAD);
}

std::vector<uint8_t> DiagnosticLink::Request(const std::vector<uint8_t>& request, uint32_t timeoutMs) {
    // The identifier takes 4 of the message's data bytes. MakeMessage would silently cut a longer
    // request, so it is refused here; the empty check also protects request[0].
    if (request.empty() || request.size() + 4 > PASSTHRU_MSG_DATA_SIZE)
        throw SessionError("a diagnostic request needs 1 to 4124 bytes");
    const uint8_t service = request[0];
    PASSTHRU_MSG msg = MessageTo(request);
    channel_.Write(msg, kWriteTimeoutMs);

    // The clock starts once Write has returned, so the time spent sending does not count against
    // timeoutMs.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The vector's size is the number of messages Read may fetch. With one, whatever follows the
    // answer stays unread.
    std::vector<PASSTHRU_MSG> received(1);
    for (;;) {
        const uint32_t left = Remaining(deadline);
        if (left == 0) {
            char text[96];
            std::snprintf(text, sizeof text, "no answer from the ECU to service 0x%02X within %u ms", service,
                          static_cast<unsigned>(timeoutMs));
            throw SessionError(text);
        }
        // Zero messages is no failure yet; the loop goes back to the deadline, which decides when
        // to give up.
        if (channel_.Read(received, left) == 0)
            continue;
        const PASSTHRU_MSG& in = received[0];
        // Transmit confirmations, echoes and first-frame notices carry no answer.
        if (in.RxStatus & (TX_MSG_TYPE | TX_INDICATION | START_OF_MESSAGE))
            continue;
        const std::vector<uint8_t> bytes = MessageBytes(in);
        // Four identifier bytes and at least one payload byte are needed, so payload[0] below
        // exists.
        if (bytes.size() < 5 ||
            std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4) != IdBytes(responseId_))
            continue;
        std::vector<uint8_t> payload(bytes.begin() + 4, bytes.end());
        // A refusal reads 7F, service, code: 7F 27 35 ends a request for service 0x27 with an
        // exception, and 7F 27 78 keeps it waiting. A refusal of a different service does not
        // match here.
        if (payload[0] == kNegativeResponse && payload.size() >= 3 && payload[1] == service) {
            if (payload[2] == kResponsePending) {
                // The new deadline replaces the old one and counts from now, so time left over
                // from timeoutMs is not added.
                deadline = Clock::now() + std::chrono::milliseconds(kPendingWaitMs);
                continue;
            }
            throw SessionError(NegativeResponseText(service, payload[2]));
        }
        // The sum is an int, so the cast brings it back to one byte before comparing: 0x27 expects
        // 0x67. Other payloads are dropped and the deadline stays as it was.
        if (payload[0] == static_cast<uint8_t>(service + 0x40))
            return payload;
    }
}

}  // namespace qlq::app
