#pragma once
// Every frame on the CAN bus, written as a candump log line ("(SECONDS.MICROS) can0 ID#DATA", the
// seconds of the simulator's clock) as it reaches the bus, so that a test sees what a host put on the
// bus, complete and in order.
#include <cstdio>
#include <string>

#include "q4sim/vehicle/bus.h"
#include "q4sim/vehicle/scheduler.h"

namespace qlq::sim {

class CanBusLog : public BusNode {
  public:
    // Attaches to `bus` and creates `path`; a file that cannot be created is said on stderr, and the
    // simulator runs without its log.
    CanBusLog(Bus& bus, const Scheduler& scheduler, const std::string& path);
    ~CanBusLog() override;
    CanBusLog(const CanBusLog&) = delete;
    CanBusLog& operator=(const CanBusLog&) = delete;

    void OnBusFrame(const BusFrame& frame, const BusNode* sender) override;

  private:
    Bus& bus_;
    const Scheduler& scheduler_;
    std::FILE* file_;
};

}  // namespace qlq::sim
