#pragma once
// The device's vendor IOCTLs beyond its identity and user data: the fleet logger, per-channel bus
// statistics, the J1850 active break, waveform analysis and the vehicle display catalogue.
// PassThruDevice hands these IoctlIDs here after reading the envelope.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "q4sim/ecu/vehicle.h"
#include "q4sim/foundation/sim_options.h"
#include "q4sim/protocol/command_reply.h"
#include "q4sim/protocol/fleet_logger.h"
#include "q4sim/vehicle/bus_counters.h"
#include "q4sim/vehicle/channel.h"
#include "q4sim/vehicle/scheduler.h"

namespace qlq::sim {

class VendorDevice {
  public:
    // Refuses a request with a J2534 status and the device's last-error text.
    using Fail = std::function<Reply(uint32_t status, const char* text)>;
    using OutOfBandSender = std::function<void(uint16_t command, const std::vector<uint8_t>& data)>;

    VendorDevice(const DeviceOptions& options, Scheduler& scheduler, Vehicle& vehicle, Fail fail);

    static bool Serves(uint32_t ioctlId);
    // The IOCTL after its envelope; `channel` is the connected channel `id` names, if any.
    Outcome Handle(uint32_t id, uint32_t ioctlId, RequestReader& in, Channel* channel);

    // Device-initiated packets (the fleet logger's values) go out through this.
    void SetOutOfBandSender(OutOfBandSender sender) { sendOutOfBand_ = std::move(sender); }

    // Channel lifetime, so that each channel's counters start at its connection.
    void OnConnect(Channel& channel);
    void OnDisconnect(uint32_t channelId) { counters_.erase(channelId); }
    // The host closed the device: streaming stops; the PID list stays (it lives in the device).
    void OnClose();

    FleetLogger& fleetLogger() { return fleet_; }

  private:
    Outcome ChannelIoctl(Channel& channel, uint32_t ioctlId, RequestReader& in);
    Outcome FleetLoggerIoctl(uint32_t ioctlId, RequestReader& in);
    Outcome DisplayIoctl(uint32_t ioctlId, RequestReader& in);
    Outcome Statistics(Channel& channel, uint32_t ioctlId);

    const DeviceOptions& options_;
    Vehicle& vehicle_;
    Fail fail_;
    OutOfBandSender sendOutOfBand_;
    FleetLogger fleet_;
    std::map<uint32_t, std::unique_ptr<BusCounter>> counters_;
};

}  // namespace qlq::sim
