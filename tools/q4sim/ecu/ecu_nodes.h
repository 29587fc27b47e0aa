#pragma once
// A simulated ECU as it appears on each network: on CAN it answers 0x7DF (functional) and its
// physical request identifier (0x7E0 for the engine, 0x7E1 for the transmission) from its response
// identifier (0x7E8, 0x7E9) with ISO 15765-2 segmentation; on the K-line after initialisation and on
// J1850 it answers the OBD-II request headers of those networks.
#include <cstdint>
#include <deque>
#include <vector>

#include "q4sim/ecu/obd_server.h"
#include "q4sim/ecu/uds_server.h"
#include "q4sim/vehicle/bus.h"
#include "q4sim/vehicle/iso_tp.h"
#include "q4sim/vehicle/scheduler.h"

namespace qlq::sim {

constexpr uint32_t kEcuFunctionalId = 0x7DF;
constexpr uint32_t kEcuRequestId = 0x7E0;
constexpr uint32_t kEcuResponseId = 0x7E8;
constexpr uint8_t kEcuKLineAddress = 0x33;  // the OBD-II initialisation address

// The identifiers one ECU uses on CAN: 11-bit (0x7DF, 0x7E0 -> 0x7E8) or the 29-bit OBD-II form
// (0x18DB33F1, 0x18DA10F1 -> 0x18DAF110), here for the engine and the transmission.
struct CanEcuAddresses {
    uint32_t functional;
    uint32_t request;
    uint32_t response;
    bool extended;
};
constexpr CanEcuAddresses kEcuAddresses11Bit{kEcuFunctionalId, kEcuRequestId, kEcuResponseId, false};
constexpr CanEcuAddresses kEcuAddresses29Bit{0x18DB33F1, 0x18DA10F1, 0x18DAF110, true};
constexpr CanEcuAddresses kTransmissionAddresses11Bit{kEcuFunctionalId, 0x7E1, 0x7E9, false};
constexpr CanEcuAddresses kTransmissionAddresses29Bit{0x18DB33F1, 0x18DA18F1, 0x18DAF118, true};

class CanEcu : public BusNode {
  public:
    CanEcu(Bus& bus, Scheduler& scheduler, ObdServer& obd, UdsServer& uds, CanEcuAddresses addresses);
    ~CanEcu() override;
    void OnBusFrame(const BusFrame& frame, const BusNode* sender) override;

  private:
    void Dispatch(std::vector<uint8_t> request, bool functional);
    // Queues one answer to go out `delayUs` after the usual response time.
    void Queue(std::vector<uint8_t> answer, uint64_t delayUs);
    void SendNext();
    void TransmitPayload(std::vector<uint8_t> payload, std::function<void()> onSent);

    Bus& bus_;
    Scheduler& scheduler_;
    ObdServer& obd_;
    UdsServer& uds_;
    CanEcuAddresses addresses_;
    IsoTpSender sender_;
    IsoTpReceiver receiver_;
    std::deque<std::vector<uint8_t>> responses_;
    Lifetime life_ = MakeLifetime();
};

// One ECU node on a message-oriented network (K-line, J1850 VPW or PWM).
class SerialEcu : public BusNode {
  public:
    SerialEcu(Bus& bus, Scheduler& scheduler, ObdServer& obd);
    ~SerialEcu() override;
    void OnBusFrame(const BusFrame& frame, const BusNode* sender) override;
    // K-line only: whether the ECU has been woken by an initialisation.
    void SetAwake(bool awake) { awake_ = awake; }
    bool awake() const { return awake_; }

  private:
    void Respond(std::vector<std::vector<uint8_t>> responses, const std::vector<uint8_t>& header);

    Bus& bus_;
    Scheduler& scheduler_;
    ObdServer& obd_;
    bool awake_ = false;
    Lifetime life_ = MakeLifetime();
};

}  // namespace qlq::sim
