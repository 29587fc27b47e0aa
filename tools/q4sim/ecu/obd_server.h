#pragma once
// One ECU's OBD-II services: current data (01), freeze frame (02), stored, pending and permanent
// trouble codes (03, 07, 0A), clearing them (04) and vehicle information (09). One request in, the
// response messages out.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "q4sim/ecu/ecu_profile.h"
#include "q4sim/ecu/engine_model.h"

namespace qlq::sim {

class ObdServer {
  public:
    ObdServer(EngineModel& engine, EcuProfile& profile) : engine_(engine), profile_(profile) {}

    // `segmented` is true on ISO 15765, where one response may be long and the code lists carry a
    // count; the other networks get one message per item. An empty result means no answer.
    std::vector<std::vector<uint8_t>> Answer(const std::vector<uint8_t>& request, uint64_t nowUs,
                                             bool segmented);

  private:
    std::optional<std::vector<uint8_t>> Pid(uint8_t pid, uint64_t nowUs) const;
    std::optional<std::vector<uint8_t>> FreezeFramePid(uint8_t pid) const;
    std::vector<std::vector<uint8_t>> CurrentData(const std::vector<uint8_t>& request, uint64_t nowUs,
                                                  bool segmented) const;
    std::vector<std::vector<uint8_t>> Codes(uint8_t mode, const std::vector<uint16_t>& dtcs,
                                            bool segmented) const;
    std::vector<std::vector<uint8_t>> VehicleInformation(uint8_t pid, bool segmented) const;

    EngineModel& engine_;
    EcuProfile& profile_;
};

}  // namespace qlq::sim
