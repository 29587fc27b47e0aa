#pragma once
// One connected J2534 channel: its filters, receive and transmit queues, periodic messages and
// configuration, attached to the bus of its protocol as one node among the vehicle's.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "q4sim/foundation/sim_msg.h"
#include "q4sim/foundation/sim_options.h"
#include "q4sim/vehicle/bus.h"
#include "q4sim/vehicle/config_params.h"
#include "q4sim/vehicle/iso_tp.h"
#include "q4sim/vehicle/msg_filter.h"
#include "q4sim/vehicle/scheduler.h"

namespace qlq::sim {

constexpr size_t kMaxFiltersPerChannel = 10;
constexpr size_t kMaxPeriodicPerChannel = 10;
constexpr size_t kMaxFunctionalAddresses = 32;

class Channel : public BusNode {
  public:
    Channel(uint32_t id, uint32_t protocolId, uint32_t flags, uint32_t baudRate, Bus& bus,
            Scheduler& scheduler, const DeviceOptions& options);
    ~Channel() override;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    uint32_t id() const { return id_; }
    uint32_t protocolId() const { return protocol_; }
    uint32_t flags() const { return flags_; }

    // Transmission. CheckMessage gives the J2534 status that refuses msg on this channel (0 = fine).
    uint32_t CheckMessage(const SimMsg& msg) const;
    // Queues msg and hands out its ticket; false when the transmit queue is full.
    bool Enqueue(const SimMsg& msg, uint64_t& ticket);
    // Whether the message with this ticket has left the queue; ok tells if it reached the bus.
    bool TicketDone(uint64_t ticket, bool& ok) const;

    // Reception.
    size_t RxCount() const { return rx_.size(); }
    std::vector<SimMsg> TakeRx(size_t max);
    bool TakeOverflow();
    // Puts messages taken but not sent back at the front, in their order.
    void ReturnRx(std::vector<SimMsg> msgs) {
        rx_.insert(rx_.begin(), std::make_move_iterator(msgs.begin()), std::make_move_iterator(msgs.end()));
    }

    uint32_t StartFilter(uint32_t type, const SimMsg& mask, const SimMsg& pattern, const SimMsg* flowControl,
                         uint32_t& filterId);
    uint32_t StopFilter(uint32_t filterId);
    uint32_t StartPeriodic(const SimMsg& msg, uint32_t intervalMs, uint32_t& msgId);
    uint32_t StopPeriodic(uint32_t msgId);

    uint32_t GetConfig(uint32_t parameter, uint32_t& value) const { return config_.Get(parameter, value); }
    uint32_t SetConfig(uint32_t parameter, uint32_t value);

    void ClearTx();
    void ClearRx() { rx_.clear(); }
    void ClearPeriodic() { periodic_.clear(); }
    void ClearFilters();
    uint32_t AddFunctional(const std::vector<uint8_t>& addresses);
    void DeleteFunctional(const std::vector<uint8_t>& addresses);
    void ClearFunctional() { functional_.clear(); }

    // K-line session state, set by a successful five-baud or fast initialisation.
    void SetInitialised(bool on) { initialised_ = on; }
    bool initialised() const { return initialised_; }

    void OnBusFrame(const BusFrame& frame, const BusNode* sender) override;

  private:
    struct Periodic {
        SimMsg msg;
        uint64_t intervalUs;
    };
    struct Pending {
        SimMsg msg;
        uint64_t ticket;
    };

    void PumpTx();
    void TransmitCan(const Pending& p);
    void TransmitIsoTp(const Pending& p);
    void TransmitSerial(const Pending& p);
    void Completed(const Pending& p, bool ok);
    void Record(uint64_t ticket, bool ok);
    void Deliver(SimMsg msg);
    void FirePeriodic(uint32_t msgId);
    bool AcceptsIdWidth(bool extended) const;
    bool PassesPassBlock(const std::vector<uint8_t>& data, bool requirePass) const;
    void ReceiveIsoTp(const BusFrame& frame);
    const MsgFilter* FlowControlFilterFor(const std::vector<uint8_t>& txId) const;
    bool Padded(uint32_t txFlags) const;

    uint32_t id_;
    uint32_t protocol_;
    uint32_t flags_;
    Bus& bus_;
    Scheduler& scheduler_;
    const DeviceOptions& options_;
    ConfigParams config_;

    std::deque<Pending> tx_;
    bool transmitting_ = false;
    uint64_t nextTicket_ = 0;
    std::map<uint64_t, bool> results_;  // ticket -> reached the bus, for the most recent tickets
    uint64_t forgottenBelow_ = 0;       // older tickets are done and no longer kept

    std::deque<SimMsg> rx_;
    bool overflow_ = false;

    std::vector<MsgFilter> filters_;
    uint32_t nextFilterId_ = 1;
    std::map<uint32_t, Periodic> periodic_;
    uint32_t nextPeriodicId_ = 1;
    std::set<uint8_t> functional_;
    bool initialised_ = false;

    IsoTpSender isoTpSender_;
    std::vector<uint8_t> isoTpTxId_;
    uint32_t isoTpTxFlags_ = 0;
    std::map<uint32_t, IsoTpReceiver> isoTpReceivers_;  // per flow-control filter

    Lifetime life_ = MakeLifetime();
};

}  // namespace qlq::sim
