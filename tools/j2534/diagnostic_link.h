#pragma once
// Request and response with one ECU over ISO 15765: the channel, the flow-control filter that an
// application must set up before ISO 15765 frames pass, and the waiting for the answer, including
// the ECU's "response pending" negative answers.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "session.h"

namespace qlq::app {

// The physical addresses of one ECU: request and response identifiers (11-bit up to 0x7FF, else
// 29-bit) and, for extended addressing, the address bytes that precede the data.
struct EcuAddress {
    uint32_t requestId = 0;
    uint32_t responseId = 0;
    bool extendedIds = false;              // 29-bit identifiers
    std::optional<uint8_t> targetAddress;  // extended addressing: the ECU's address byte
    std::optional<uint8_t> sourceAddress;  // and the tester's, in the ECU's answers
};

// "7E0" or "7E0:7E8", "18DA10F1" or "18DA10F1:18DAF110", hex with or without 0x. Without a response
// identifier: 11-bit 0x7E0..0x7E7 answer on +8, 29-bit 0x18DATTSS on 0x18DASSTT; others need it.
// Throws UsageError.
EcuAddress ParseEcuAddress(const std::string& text);
// "TA" or "TA:SA": extended addressing bytes in hex.
void ParseExtendedAddress(const std::string& text, EcuAddress& address);
// "0x7E0 -> 0x7E8" for messages.
std::string EcuAddressText(const EcuAddress& address);

// How one request is sent and what counts as its answer.
struct AskOptions {
    uint32_t timeoutMs = 1000;
    // To the functional identifier (0x7DF, or 0x18DB33F1 for 29-bit identifiers) instead of the
    // ECU's request identifier; the answer still comes from the ECU's response identifier.
    bool functional = false;
    // No answer within the time is an answer too (a suppressed positive response, a functional
    // request this ECU does not take) instead of an error.
    bool answerOptional = false;
    // Called for each "response pending" answer while the ECU works.
    std::function<void()> onPending;
};

class DiagnosticLink {
  public:
    DiagnosticLink(Device& device, const EcuAddress& address, uint32_t baud = 500000);

    // Sends `request` (service byte first) and returns the ECU's final answer to it, positive
    // (service byte + 0x40 first) or negative (0x7F, service, NRC); none only when
    // options.answerOptional allows it. No answer within the time is a SessionError naming the
    // service; each "response pending" answer extends the wait by the ECU's P2* of 5 s.
    std::optional<std::vector<uint8_t>> Ask(const std::vector<uint8_t>& request, const AskOptions& options);

    // Ask for the positive response: a negative one is a SessionError naming the service and NRC.
    std::vector<uint8_t> Request(const std::vector<uint8_t>& request, uint32_t timeoutMs = 1000);

    // A message to the ECU carrying `payload`, padded as the ECU expects.
    PASSTHRU_MSG MessageTo(const std::vector<uint8_t>& payload) const;

    Channel& channel() { return channel_; }

  private:
    uint32_t MessageFlags() const;  // padding, 29-bit identifiers, extended addressing

    Channel channel_;
    EcuAddress address_;
};

// True for a negative response (0x7F, service, NRC).
bool IsNegativeResponse(const std::vector<uint8_t>& answer);

// The ISO 14229 name of a negative response code: "requestOutOfRange" for 0x31.
std::string NrcName(uint8_t nrc);
// "service 0x27 refused by the ECU: invalidKey (NRC 0x35)".
std::string NegativeResponseText(uint8_t service, uint8_t nrc);

// The four bytes of a CAN identifier, most significant first.
std::vector<uint8_t> IdBytes(uint32_t id);

}  // namespace qlq::app
