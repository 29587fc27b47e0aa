#pragma once
// Request and response with one ECU over ISO 15765: the channel, the flow-control filter that an
// application must set up before ISO 15765 frames pass, and the waiting for the answer, including
// the ECU's "response pending" negative answers.
#include <cstdint>
#include <vector>

#include "session.h"

namespace qlq::app {

constexpr uint32_t kEcuRequestId = 0x7E0;
constexpr uint32_t kEcuResponseId = 0x7E8;

class DiagnosticLink {
  public:
    DiagnosticLink(Device& device, uint32_t requestId = kEcuRequestId, uint32_t responseId = kEcuResponseId,
                   uint32_t baud = 500000);

    // Sends `request` (service byte first) and returns the positive response (service byte + 0x40
    // first). A negative response or no answer within `timeoutMs` is a SessionError naming the
    // service; each "response pending" answer extends the wait by the ECU's P2* of 5 s.
    std::vector<uint8_t> Request(const std::vector<uint8_t>& request, uint32_t timeoutMs = 1000);

    // A message to the ECU carrying `payload`, padded as the ECU expects.
    PASSTHRU_MSG MessageTo(const std::vector<uint8_t>& payload) const;

    Channel& channel() { return channel_; }

  private:
    Channel channel_;
    uint32_t requestId_;
    uint32_t responseId_;
};

// "service 0x27 refused by the ECU: invalid key (NRC 0x35)".
std::string NegativeResponseText(uint8_t service, uint8_t nrc);

}  // namespace qlq::app
