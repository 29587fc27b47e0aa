/*
 * Keeps timed callbacks in a queue and runs them by time, then in the order they were added.
 */
#include "q4sim/vehicle/scheduler.h"

namespace qlq::sim {

void Scheduler::At(uint64_t timeUs, const Lifetime& owner, std::function<void()> fn) {
    // A time already past becomes now, so the clock never runs backwards.
    events_.push(Event{timeUs < now_ ? now_ : timeUs, order_++, owner, std::move(fn)});
}

void Scheduler::RunUntil(uint64_t timeUs) {
    while (!events_.empty() && events_.top().time <= timeUs) {
        // Copied and popped before it runs, because the callback may push new events.
        Event e = events_.top();
        events_.pop();
        if (e.time > now_)
            now_ = e.time;
        if (!e.owner.expired())
            e.fn();
    }
    if (timeUs > now_)
        now_ = timeUs;
}

std::optional<uint64_t> Scheduler::NextEventTime() const {
    if (events_.empty())
        return std::nullopt;
    return events_.top().time;
}

}  // namespace qlq::sim
