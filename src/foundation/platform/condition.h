#pragma once
// A condition variable for any lock, used as std::condition_variable_any is (hence its standard
// member names). On Windows it waits with the system's own condition variable: the threads
// runtime's waits give every thread it did not start (the application's threads) a record with a
// duplicated thread handle and an event that only that thread's end frees, and an application's
// threads outlive the loads and frees of the DLL.
#include <chrono>
#include <cstdint>
#include <memory>

namespace qlq::platform {

class PCondition {
  public:
    PCondition();
    ~PCondition();
    PCondition(const PCondition&) = delete;
    PCondition& operator=(const PCondition&) = delete;

    void notify_all();
    void notify_one() { notify_all(); }

    // Releases `lock`, waits until a notification or the time-out, and takes `lock` again. A
    // notification given after the call began (under `lock` or not) is never missed.
    template <typename Lock, typename Rep, typename Period>
    void wait_for(Lock& lock, std::chrono::duration<Rep, Period> timeout) {
        const uint64_t ticket = Enter();
        lock.unlock();
        WaitAndLeave(ticket, ToMs(timeout));
        lock.lock();
    }

    // Waits until `ready` holds or the time-out has passed; the value of `ready` at the end.
    template <typename Lock, typename Rep, typename Period, typename Predicate>
    bool wait_for(Lock& lock, std::chrono::duration<Rep, Period> timeout, Predicate ready) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!ready()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return ready();
            wait_for(lock, deadline - now);
        }
        return true;
    }

  private:
    template <typename Rep, typename Period>
    static uint32_t ToMs(std::chrono::duration<Rep, Period> timeout) {
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
        return ms <= 0 ? 0 : ms >= INT32_MAX ? uint32_t(INT32_MAX) : uint32_t(ms);
    }
    // Takes the inner lock; the notification count seen.
    uint64_t Enter();
    // Waits under the inner lock until the count moves past `ticket` or timeoutMs pass, and
    // releases the inner lock.
    void WaitAndLeave(uint64_t ticket, uint32_t timeoutMs);

    struct Native;
    std::unique_ptr<Native> native_;
};

}  // namespace qlq::platform
