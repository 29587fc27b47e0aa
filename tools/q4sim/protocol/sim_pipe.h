#pragma once
// A simulated device at the far end of an in-process byte pipe, running in real time on its own
// thread: what a test of the library puts behind a fake data port instead of a socket.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "q4sim/foundation/sim_clock.h"
#include "q4sim/foundation/sim_options.h"
#include "q4sim/protocol/device_engine.h"

namespace qlq::sim {

class SimPipe {
  public:
    explicit SimPipe(const DeviceOptions& options = DeviceOptions{});
    ~SimPipe();
    SimPipe(const SimPipe&) = delete;
    SimPipe& operator=(const SimPipe&) = delete;

    // Host to device. Never blocks; any thread.
    void Write(const uint8_t* bytes, size_t size);
    // Device to host: waits up to timeoutMs for the first byte, then returns what is there (at
    // most `capacity` bytes). 0 after the time-out. Any thread.
    size_t Read(uint8_t* buffer, size_t capacity, uint32_t timeoutMs);
    // Drops device bytes the host has not read yet.
    void DiscardPending();
    // Runs fn with the engine while the device thread is held, to inspect or change the vehicle.
    void WithEngine(const std::function<void(DeviceEngine&)>& fn);

  private:
    void Run();

    SteadyClock clock_;
    std::mutex mutex_;
    std::condition_variable deviceWake_;
    std::condition_variable hostWake_;
    std::deque<uint8_t> toDevice_;
    std::deque<uint8_t> toHost_;
    bool stop_ = false;
    DeviceEngine engine_;
    std::thread thread_;
};

}  // namespace qlq::sim
