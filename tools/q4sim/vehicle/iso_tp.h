#pragma once
// ISO 15765-2 segmentation as both ends of a CAN link do it: the device's ISO15765 channels and the
// simulated ECU. Payloads here are the CAN data bytes (PCI first); the owner adds the identifier.
#include <cstdint>
#include <functional>
#include <vector>

#include "q4sim/vehicle/scheduler.h"

namespace qlq::sim {

constexpr uint32_t kIsoTpMaxLength = 4095;
constexpr uint64_t kIsoTpFlowControlTimeoutUs = 1000000;  // N_Bs

uint64_t SeparationTimeUs(uint8_t stmin);

class IsoTpSender {
  public:
    // Puts one frame payload on the bus; onSent runs when it is through.
    using Transmit = std::function<void(std::vector<uint8_t> payload, std::function<void()> onSent)>;

    IsoTpSender(Scheduler& scheduler, Transmit transmit)
        : scheduler_(scheduler), transmit_(std::move(transmit)) {}

    // Sends `data` (1..4095 bytes) as a single frame or a segmented message. done(true) runs after
    // the last frame is through; done(false) when the receiver's flow control times out or refuses.
    void Start(std::vector<uint8_t> data, std::function<void(bool)> done);
    void OnFlowControl(const uint8_t* payload, size_t size);
    bool Busy() const { return busy_; }
    void Cancel();
    // Block size and separation time to use instead of the receiver's (negative = the receiver's).
    void SetOverrides(int blockSize, int stmin) {
        blockSizeOverride_ = blockSize;
        stminOverride_ = stmin;
    }

  private:
    void SendConsecutive();
    void Finish(bool ok);
    void ArmFlowControlTimeout();

    Scheduler& scheduler_;
    Transmit transmit_;
    std::vector<uint8_t> data_;
    std::function<void(bool)> done_;
    size_t offset_ = 0;
    uint8_t sequence_ = 1;
    uint32_t blockLeft_ = 0;
    uint64_t separationUs_ = 0;
    bool busy_ = false;
    bool waitingForFlowControl_ = false;
    int blockSizeOverride_ = -1;
    int stminOverride_ = -1;
    uint64_t generation_ = 0;
    Lifetime life_ = MakeLifetime();
};

class IsoTpReceiver {
  public:
    enum class Result { kNone, kSingleFrame, kFirstFrame, kConsecutive, kComplete, kError };

    // Takes one frame payload. For a first frame, and after each block of blockSize consecutive
    // frames, it calls sendFlowControl with the flow-control payload to send back.
    Result OnFrame(const uint8_t* payload, size_t size, uint8_t blockSize, uint8_t stmin,
                   const std::function<void(std::vector<uint8_t>)>& sendFlowControl);
    const std::vector<uint8_t>& message() const { return message_; }

  private:
    std::vector<uint8_t> message_;
    size_t expected_ = 0;
    uint8_t sequence_ = 0;
    uint32_t inBlock_ = 0;
    bool active_ = false;
};

inline bool IsFlowControlPayload(const uint8_t* payload, size_t size) {
    return size >= 3 && (payload[0] >> 4) == 3;
}

}  // namespace qlq::sim
