#pragma once
// The ECU's OBD-II services 01, 03, 04 and 09: one request in, the response messages out.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine_model.h"

namespace qlq::sim {

constexpr char kVehicleVin[] = "1Q4SIM00000012345";    // 17 characters
constexpr char kCalibrationId[] = "Q4SIMCAL00000001";  // 16 characters

class ObdServer {
  public:
    explicit ObdServer(EngineModel& engine) : engine_(engine) {}

    // `segmented` is true on ISO 15765, where one response may be long and mode 03 carries a count;
    // the other networks get one message per item. An empty result means no answer.
    std::vector<std::vector<uint8_t>> Answer(const std::vector<uint8_t>& request, uint64_t nowUs,
                                             bool segmented);

  private:
    std::optional<std::vector<uint8_t>> Pid(uint8_t pid, uint64_t nowUs) const;
    EngineModel& engine_;
};

}  // namespace qlq::sim
