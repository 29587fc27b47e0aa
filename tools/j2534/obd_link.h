#pragma once
// OBD-II requests to every ECU of a vehicle at once, on whichever network it has: ISO 15765-4
// (11-bit or 29-bit identifiers, 500 or 250 kbit/s), ISO 9141-2 (five-baud initialisation), ISO
// 14230-4 (fast initialisation), J1850 VPW or PWM. Answers come back per ECU in the ISO 15765 form
// (one message per request, code lists with their count, vehicle information with its item count),
// whatever the network's own framing.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "session.h"

namespace qlq::app {

// An ECU by its response address in hex: "7E8", "18DAF110", or the source address "10" on the
// older networks.
using EcuId = std::string;

class ObdLink {
  public:
    virtual ~ObdLink() = default;
    // "ISO 15765-4 CAN, 11-bit identifiers, 500 kbit/s".
    virtual std::string Description() const = 0;
    // Sends `request` functionally and returns every answer (positive or 7F negative), by ECU. It waits
    // until each ECU of `expected` has given a final answer ("response pending" extends the wait) or
    // the network's answer time has passed without one.
    virtual std::map<EcuId, std::vector<uint8_t>> Ask(const std::vector<uint8_t>& request,
                                                      const std::set<EcuId>& expected) = 0;
    virtual void Close() = 0;

    // The ECUs that answered the detection request (01 00), and those answers.
    const std::map<EcuId, std::vector<uint8_t>>& found() const { return found_; }

  private:
    friend std::unique_ptr<ObdLink> DetectObd(Device&, const std::vector<struct ObdProtocol>&,
                                              std::optional<uint32_t>);
    std::map<EcuId, std::vector<uint8_t>> found_;
};

struct ObdProtocol {
    const char* name;  // as --protocol takes it
    const char* description;
    uint32_t protocolId;
    bool extendedIds;
    uint32_t baud;
};

// The networks in the order scan tools try them.
const std::vector<ObdProtocol>& ObdProtocols();
// "iso15765-11|iso15765-29|iso9141|iso14230|j1850vpw|j1850pwm".
std::string ObdProtocolNames();

// Tries each protocol of `candidates` in turn (a line per attempt on stderr) and returns the link of
// the first on which an ECU answers 01 00; null when none does. `baud` replaces each candidate's
// rate when given.
std::unique_ptr<ObdLink> DetectObd(Device& device, const std::vector<ObdProtocol>& candidates,
                                   std::optional<uint32_t> baud);

}  // namespace qlq::app
