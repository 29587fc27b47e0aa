#pragma once
// Discrete-event time of the simulated vehicle. Every bus frame, timer and periodic message is an
// event; RunUntil steps Now() to each due event in order, so time stamps are those of the events,
// not of the moment the host happened to poll.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <queue>
#include <vector>

namespace qlq::sim {

// An owner holds a Lifetime; its events are skipped once it is gone, so a disconnected channel or a
// reset ECU never sees a stale timer.
using Lifetime = std::shared_ptr<char>;
inline Lifetime MakeLifetime() {
    return std::make_shared<char>(0);
}

class Scheduler {
  public:
    uint64_t Now() const { return now_; }
    void At(uint64_t timeUs, const Lifetime& owner, std::function<void()> fn);
    void After(uint64_t delayUs, const Lifetime& owner, std::function<void()> fn) {
        At(now_ + delayUs, owner, std::move(fn));
    }
    // Runs every event due at or before timeUs (including those scheduled while running), then sets
    // Now() to timeUs. Not reentrant: events must not call RunUntil.
    void RunUntil(uint64_t timeUs);
    std::optional<uint64_t> NextEventTime() const;

  private:
    struct Event {
        uint64_t time;
        uint64_t order;
        std::weak_ptr<char> owner;
        std::function<void()> fn;
    };
    struct Later {
        bool operator()(const Event& a, const Event& b) const {
            return a.time != b.time ? a.time > b.time : a.order > b.order;
        }
    };
    std::priority_queue<Event, std::vector<Event>, Later> events_;
    uint64_t now_ = 0;
    uint64_t order_ = 0;
};

}  // namespace qlq::sim
