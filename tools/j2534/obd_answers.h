#pragma once
// Reading the answers of OBD-II requests to several ECUs: which are positive, what a failure says,
// and the PIDs the support bitmaps list.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "obd_link.h"

namespace qlq::app {

using Answers = std::map<EcuId, std::vector<uint8_t>>;

// "refused: conditionsNotCorrect (NRC 0x22)" or "no answer", for an ECU that gave no positive answer.
std::string Failure(const Answers& answers, const EcuId& ecu);

// The positive answer of `ecu` with at least `minimum` bytes and the request's PID echoed; null
// without one.
const std::vector<uint8_t>* Positive(const Answers& answers, const EcuId& ecu,
                                     const std::vector<uint8_t>& request, size_t minimum);

// The PIDs set in a support bitmap answer (service byte, PID, then the four bitmap bytes at `at`).
std::vector<uint8_t> BitmapPids(const std::vector<uint8_t>& answer, size_t at, uint8_t base);

// "04 05 0C" or "none".
std::string PidList(const std::vector<uint8_t>& pids);

// The ECUs whose list in `supported` holds `pid`.
std::set<EcuId> Supporting(const std::map<EcuId, std::vector<uint8_t>>& supported, uint8_t pid);

// The mode 01 PIDs each ECU supports: the support bitmaps (01 00 from detection, then 20, 40, ...
// as long as each says there are more).
std::map<EcuId, std::vector<uint8_t>> SupportedPids(ObdLink& link);

}  // namespace qlq::app
