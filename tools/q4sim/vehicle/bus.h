#pragma once
// One physical vehicle network. A frame occupies the bus for its transmission time (queued behind
// the frame in progress) and then reaches every attached node, the sender included, which is how
// channels see their own frames for loopback.
#include <cstdint>
#include <functional>
#include <vector>

#include "q4sim/vehicle/scheduler.h"

namespace qlq::sim {

enum class BusKind { kCan, kKLine, kJ1850Vpw, kJ1850Pwm };

// For CAN the bytes are the 4-byte big-endian identifier followed by 0..8 data bytes; for the other
// networks the whole message with its checksum.
struct BusFrame {
    std::vector<uint8_t> bytes;
    bool extendedId = false;
};

class BusNode {
  public:
    virtual ~BusNode() = default;
    virtual void OnBusFrame(const BusFrame& frame, const BusNode* sender) = 0;
};

class Bus {
  public:
    Bus(BusKind kind, Scheduler& scheduler, bool timing)
        : kind_(kind), scheduler_(scheduler), timing_(timing) {}

    BusKind kind() const { return kind_; }
    void Attach(BusNode* node);
    void Detach(BusNode* node);
    void SetBitRate(uint32_t bitsPerSecond) { bitRate_ = bitsPerSecond; }
    uint32_t bitRate() const { return bitRate_; }

    // Queues the frame. `gapUs` is extra time the sender needs (inter-byte times on the K-line).
    // onSent runs when the frame is through, unless `owner` is gone by then.
    void Transmit(const BusNode* sender, BusFrame frame, const Lifetime& owner, std::function<void()> onSent,
                  uint64_t gapUs = 0);

    // Time the frame needs on this bus at the current bit rate.
    uint64_t FrameDurationUs(const BusFrame& frame) const;
    uint64_t framesCarried() const { return framesCarried_; }

  private:
    BusKind kind_;
    Scheduler& scheduler_;
    bool timing_;
    uint32_t bitRate_ = 500000;
    uint64_t busyUntil_ = 0;
    uint64_t framesCarried_ = 0;
    std::vector<BusNode*> nodes_;
    Lifetime life_ = MakeLifetime();
};

}  // namespace qlq::sim
