/*
 * Joins a device engine running on its own thread to the host through two byte queues. Write fills
 * one queue and wakes the thread; Run hands those bytes to the engine, whose output callback fills
 * the other queue for Read. One mutex guards both queues, the stop flag and the engine.
 */
#include "q4sim/protocol/sim_pipe.h"

#include <chrono>

namespace qlq::sim {

SimPipe::SimPipe(const DeviceOptions& options) : engine_(options, clock_) {
    // Called on the device thread with the mutex held (inside Receive or Poll).
    engine_.SetOutput([this](const uint8_t* bytes, size_t size, bool) {
        toHost_.insert(toHost_.end(), bytes, bytes + size);
        hostWake_.notify_all();
    });
    // Started last, so that the output callback is in place before Run first uses the engine.
    thread_ = std::thread([this] { Run(); });
}

SimPipe::~SimPipe() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    deviceWake_.notify_all();
    thread_.join();
}

void SimPipe::Write(const uint8_t* bytes, size_t size) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        toDevice_.insert(toDevice_.end(), bytes, bytes + size);
    }
    deviceWake_.notify_all();
}

size_t SimPipe::Read(uint8_t* buffer, size_t capacity, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    hostWake_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !toHost_.empty(); });
    size_t n = 0;
    while (n < capacity && !toHost_.empty()) {
        buffer[n++] = toHost_.front();
        toHost_.pop_front();
    }
    return n;
}

void SimPipe::DiscardPending() {
    std::lock_guard<std::mutex> lock(mutex_);
    toHost_.clear();
}

void SimPipe::WithEngine(const std::function<void(DeviceEngine&)>& fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The mutex is not recursive: fn must not call back into this pipe, or it deadlocks.
    fn(engine_);
}

void SimPipe::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        if (!toDevice_.empty()) {
            const std::vector<uint8_t> bytes(toDevice_.begin(), toDevice_.end());
            toDevice_.clear();
            engine_.Receive(bytes.data(), bytes.size());
        }
        engine_.Poll();
        const uint64_t now = clock_.NowUs();
        const uint64_t wake = engine_.NextWakeUs();
        const auto wait = std::chrono::microseconds(wake > now ? wake - now : 0);
        // Waiting releases the mutex, which gives the host's calls their turn; new bytes or a stop
        // end the wait early.
        deviceWake_.wait_for(lock, wait, [this] { return stop_ || !toDevice_.empty(); });
    }
}

}  // namespace qlq::sim
