#pragma once
// The simulator's transports on Linux: TCP and UDP port 1302 on a given address and
// pseudo-terminals. Each endpoint is its own device (engine and vehicle), as two devices would be.
// One host at a time per endpoint: a new TCP connection replaces the old one; UDP answers the
// sender of the last datagram, one packet per datagram.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "q4sim/foundation/sim_clock.h"
#include "q4sim/foundation/sim_options.h"
#include "q4sim/protocol/device_engine.h"
#include "q4sim/server/line_pacer.h"

namespace qlq::sim {

constexpr uint16_t kDevicePort = 1302;

class SimServer {
  public:
    explicit SimServer(const DeviceOptions& options);
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // Each returns false with a reason when the endpoint cannot be set up. Call before Run.
    bool AddTcp(const std::string& address, std::string& error);
    bool AddUdp(const std::string& address, std::string& error);
    // `link` empty: no symlink; otherwise its file name must begin with "tty", and an existing
    // file there is replaced only if it is a symlink. `path` receives the terminal's own path.
    bool AddPty(const std::string& link, std::string& path, std::string& error);
    void SetLog(DeviceEngine::LogSink log) { log_ = std::move(log); }

    // Serves until Stop. Blocks the calling thread.
    void Run();
    // Ends Run from any thread; also async-signal-safe.
    void Stop();

  private:
    struct Endpoint;
    void Serve(Endpoint& e, short revents);
    void Attach(Endpoint& e, const std::string& name);
    // Line speed: hands the bytes that are through the line to the device and to the host.
    void MoveDueLineBytes(Endpoint& e);

    DeviceOptions options_;
    SteadyClock clock_;
    std::vector<std::unique_ptr<Endpoint>> endpoints_;
    DeviceEngine::LogSink log_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::atomic<bool> stop_{false};
};

}  // namespace qlq::sim
