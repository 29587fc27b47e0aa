#pragma once
// The car behind the device: its four networks, the engine ECU on each (on CAN with a transmission
// ECU beside it), as DeviceOptions::obdNetwork places them, and, optionally, the broadcast traffic
// of a running car on CAN.
#include <cstdint>
#include <memory>
#include <vector>

#include "q4sim/ecu/ecu_nodes.h"
#include "q4sim/ecu/engine_model.h"
#include "q4sim/ecu/obd_server.h"
#include "q4sim/ecu/uds_server.h"
#include "q4sim/foundation/sim_options.h"
#include "q4sim/vehicle/bus.h"
#include "q4sim/vehicle/can_bus_log.h"
#include "q4sim/vehicle/scheduler.h"

namespace qlq::sim {

class Vehicle {
  public:
    Vehicle(Scheduler& scheduler, const DeviceOptions& options);
    ~Vehicle();

    Bus& BusFor(BusKind kind);
    EngineModel& engine() { return engine_; }
    UdsServer& uds() { return engineUds_; }
    UdsServer& transmissionUds() { return transmissionUds_; }
    EcuProfile& engineEcu() { return engineEcu_; }

    // K-line wake-up. Five-baud: true (with the key bytes for the protocol) when the ECU answers the
    // address. Fast: the response to a StartCommunication request (given without its checksum).
    bool FiveBaudInit(uint8_t address, bool iso14230, uint8_t& keyword1, uint8_t& keyword2);
    bool FastInit(const std::vector<uint8_t>& request, std::vector<uint8_t>& response);

  private:
    void SendTraffic(size_t index);
    void SendFlood();

    Scheduler& scheduler_;
    EngineModel engine_;
    EcuProfile engineEcu_;
    EcuProfile transmissionEcu_;
    ObdServer engineObd_;
    ObdServer transmissionObd_;
    UdsServer engineUds_;
    UdsServer transmissionUds_;
    ObdNetwork network_;
    Bus can_;
    Bus kLine_;
    Bus vpw_;
    Bus pwm_;
    std::vector<std::unique_ptr<CanEcu>> canEcus_;  // engine and transmission, on 11 or 29 bits or both
    std::unique_ptr<SerialEcu> kLineEcu_;
    std::unique_ptr<SerialEcu> vpwEcu_;
    std::unique_ptr<SerialEcu> pwmEcu_;
    std::unique_ptr<CanBusLog> canLog_;
    uint8_t trafficCounter_ = 0;
    uint32_t floodCounter_ = 0;
    Lifetime life_ = MakeLifetime();
};

}  // namespace qlq::sim
