/*
 * Samples a list of engine values at a fixed interval and hands each one to the sender as a
 * 12-byte packet. Start schedules the first tick one interval ahead, and every tick schedules its
 * successor, so streaming is a chain of callbacks tied to the lifetime token in stream_. The list
 * may change between ticks, because each tick walks it afresh.
 */
#include "q4sim/protocol/fleet_logger.h"

#include <algorithm>
#include <cmath>

#include "foundation/byte_order.h"

namespace qlq::sim {

// An interval of 0 is raised to 1 ms, since Tick would otherwise reschedule itself for the same
// instant.
FleetLogger::FleetLogger(Scheduler& scheduler, const EngineModel& engine, uint32_t intervalMs)
    : scheduler_(scheduler),
      engine_(engine),
      intervalUs_(uint64_t(std::max<uint32_t>(intervalMs, 1)) * 1000) {}

uint32_t FleetLogger::Add(std::vector<uint32_t> definition, std::string text) {
    if (pids_.size() >= kFleetLoggerMaxPids)
        return 0;
    FleetLoggerPid pid;
    pid.key = nextKey_++;
    pid.definition = std::move(definition);
    pid.text = std::move(text);
    pids_.push_back(std::move(pid));
    return pids_.back().key;
}

bool FleetLogger::Delete(uint32_t key) {
    auto it =
        std::find_if(pids_.begin(), pids_.end(), [key](const FleetLoggerPid& p) { return p.key == key; });
    if (it == pids_.end())
        return false;
    pids_.erase(it);
    return true;
}

void FleetLogger::Start() {
    streaming_ = true;
    stream_ = MakeLifetime();
    scheduler_.After(intervalUs_, stream_, [this] { Tick(); });
}

void FleetLogger::Stop() {
    streaming_ = false;
    stream_.reset();
}

int32_t FleetLogger::ValueAt(const FleetLoggerPid& pid, uint64_t us) const {
    // A definition of fewer than two words counts as number 0, which no case matches, so its value
    // is 0.
    const uint32_t number = pid.definition.size() > 1 ? pid.definition[1] & 0xFF : 0;
    double value = 0;
    switch (number) {
        case 0x04:
            value = engine_.LoadPercentAt(us);
            break;
        case 0x05:
            value = engine_.CoolantCAt(us);
            break;
        case 0x0C:
            value = engine_.RpmAt(us);
            break;
        case 0x0D:
            value = engine_.SpeedKmhAt(us);
            break;
        case 0x0F:
            value = engine_.IntakeCAt(us);
            break;
        case 0x11:
            value = engine_.ThrottlePercentAt(us);
            break;
        case 0x2F:
            value = engine_.FuelPercent();
            break;
        default:
            break;
    }
    // Negative values survive the unsigned cast in Tick as two's complement: -5 °C becomes -5000
    // and goes out as 0xFFFFEC78.
    return int32_t(std::lround(value * 1000));
}

void FleetLogger::Tick() {
    const uint64_t now = scheduler_.Now();
    if (sender_) {
        for (const FleetLoggerPid& pid : pids_) {
            std::vector<uint8_t> data;
            AppendBE32(data, pid.key);
            AppendBE32(data, uint32_t(now / 1000));
            AppendBE32(data, uint32_t(ValueAt(pid, now)));
            sender_(data);
        }
    }
    scheduler_.After(intervalUs_, stream_, [this] { Tick(); });
}

}  // namespace qlq::sim
