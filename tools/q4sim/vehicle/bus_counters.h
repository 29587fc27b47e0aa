#pragma once
// The counters behind a channel's bus statistics: a listener on the channel's bus that counts the
// frames the channel sent and the frames it saw from the other nodes, from its connection on.
#include <cstdint>

#include "q4sim/vehicle/bus.h"

namespace qlq::sim {

struct BusCounts {
    uint32_t transmitted = 0;
    uint32_t received = 0;
    uint32_t breaks = 0;
};

class BusCounter : public BusNode {
  public:
    BusCounter(Bus& bus, const BusNode& channel) : bus_(bus), channel_(channel) { bus_.Attach(this); }
    ~BusCounter() override { bus_.Detach(this); }
    BusCounter(const BusCounter&) = delete;
    BusCounter& operator=(const BusCounter&) = delete;

    void OnBusFrame(const BusFrame&, const BusNode* sender) override {
        if (sender == &channel_)
            ++counts_.transmitted;
        else
            ++counts_.received;
    }
    void CountBreak() { ++counts_.breaks; }
    const BusCounts& counts() const { return counts_; }
    Bus& bus() { return bus_; }

  private:
    Bus& bus_;
    const BusNode& channel_;
    BusCounts counts_;
};

}  // namespace qlq::sim
