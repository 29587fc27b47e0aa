#pragma once
// The device's time line: microseconds since power-up on a monotonic clock. Tests drive a manual
// clock so that time-outs, bus timing and periodic messages run instantly and deterministically.
#include <chrono>
#include <cstdint>

namespace qlq::sim {

class Clock {
  public:
    virtual ~Clock() = default;
    // Microseconds since the clock was created; never goes backwards. Any thread may call it.
    virtual uint64_t NowUs() const = 0;
};

class ManualClock : public Clock {
  public:
    uint64_t NowUs() const override { return now_; }
    void AdvanceUs(uint64_t us) { now_ += us; }
    void AdvanceMs(uint64_t ms) { now_ += ms * 1000; }

  private:
    uint64_t now_ = 0;
};

class SteadyClock : public Clock {
  public:
    uint64_t NowUs() const override {
        return uint64_t(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_)
                .count());
    }

  private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace qlq::sim
