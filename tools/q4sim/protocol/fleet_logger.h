#pragma once
// The device's fleet logger: a list of vehicle parameters to log and, while streaming is on, one
// FLEET_LOGGER_PID_VALUE packet per parameter at every interval, sent to the host unasked.
//
// What the device makes of a PID definition: word 1 is the OBD-II service 01 PID number whose value
// is logged; the other words and the text are kept as given. A value packet carries the PID key,
// the device time in milliseconds and the value times 1000, each a big-endian 32-bit word.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "q4sim/ecu/engine_model.h"
#include "q4sim/vehicle/scheduler.h"

namespace qlq::sim {

constexpr uint32_t kFleetLoggerMaxPids = 64;
constexpr uint32_t kFleetLoggerDefinitionWords = 14;  // StructRevision and the 13 definition words

struct FleetLoggerPid {
    uint32_t key = 0;
    std::vector<uint32_t> definition;  // the 14 words as the host sent them
    std::string text;
};

class FleetLogger {
  public:
    using Sender = std::function<void(const std::vector<uint8_t>& valuePacketData)>;

    FleetLogger(Scheduler& scheduler, const EngineModel& engine, uint32_t intervalMs);

    void SetSender(Sender sender) { sender_ = std::move(sender); }

    // The new PID's key, or 0 when the list is full.
    uint32_t Add(std::vector<uint32_t> definition, std::string text);
    bool Delete(uint32_t key);
    void DeleteAll() { pids_.clear(); }
    const std::vector<FleetLoggerPid>& pids() const { return pids_; }

    void Start();
    void Stop();
    bool streaming() const { return streaming_; }

    // The value of a PID at a time, times 1000 (0 for a PID the engine does not know).
    int32_t ValueAt(const FleetLoggerPid& pid, uint64_t us) const;

  private:
    void Tick();

    Scheduler& scheduler_;
    const EngineModel& engine_;
    uint64_t intervalUs_;
    Sender sender_;
    std::vector<FleetLoggerPid> pids_;
    uint32_t nextKey_ = 1;
    bool streaming_ = false;
    Lifetime stream_;  // replaced on every start/stop, so old ticks die
};

}  // namespace qlq::sim
