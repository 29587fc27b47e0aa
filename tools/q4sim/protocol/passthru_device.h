#pragma once
// The J2534 side of the device: PASS_THRU_OPEN .. PASS_THRU_IOCTL on the simulated vehicle. It
// keeps the device's J2534 state (open, channels, programming voltage, the last-error text).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "q4sim/ecu/vehicle.h"
#include "q4sim/foundation/sim_options.h"
#include "q4sim/protocol/command_reply.h"
#include "q4sim/protocol/user_data_store.h"
#include "q4sim/protocol/vendor_device.h"
#include "q4sim/vehicle/channel.h"
#include "q4sim/vehicle/scheduler.h"

namespace qlq::sim {

// Channels are numbered apart from the device, as a real device's handles are, so that a handle of
// the wrong scope is refused instead of matching by accident.
constexpr uint32_t kSimFirstChannelId = 0x00000101;

class PassThruDevice {
  public:
    PassThruDevice(const DeviceOptions& options, Scheduler& scheduler, Vehicle& vehicle);
    ~PassThruDevice();

    // One PASS_THRU_ request (command 0x0050..0x005D) at the agreed protocol revision.
    Outcome Handle(uint16_t command, const std::vector<uint8_t>& data, uint32_t revision);
    // Back to the closed state: every channel disconnected, programming voltage off.
    void Close();

    bool isOpen() const { return open_; }
    Channel* FindChannel(uint32_t channelId);
    const std::string& lastError() const { return lastError_; }
    VendorDevice& vendor() { return vendor_; }

  private:
    Reply Fail(uint32_t status, const char* text);
    // The opening of every command on a channel: `command` runs on the connected channel `channelId`;
    // a handle that names none is refused with ERR_INVALID_CHANNEL_ID.
    Outcome OnChannel(uint32_t channelId, const std::function<Outcome(Channel&)>& command);
    // The identifier a start command gives back, or `refusal` as the last error when `status` refuses.
    Reply IdReply(uint32_t status, uint32_t id, const char* refusal);
    // A stop command: a channel and the identifier of what `stop` ends there; `refusal` is the last
    // error when the channel has no such identifier.
    Outcome StopOnChannel(RequestReader& in, uint32_t (Channel::*stop)(uint32_t), const char* refusal);
    Outcome Open();
    Outcome CloseCommand(RequestReader& in);
    Outcome Connect(RequestReader& in);
    Outcome Disconnect(RequestReader& in);
    Outcome ReadMsgs(RequestReader& in, uint32_t revision);
    Outcome WriteMsgs(RequestReader& in);
    Outcome StartPeriodic(RequestReader& in);
    Outcome StopPeriodic(RequestReader& in);
    Outcome StartFilter(RequestReader& in);
    Outcome StopFilter(RequestReader& in);
    Outcome SetProgrammingVoltage(RequestReader& in);
    Outcome ReadVersion();
    Outcome GetLastError();
    Outcome Ioctl(RequestReader& in);
    Outcome ChannelIoctl(Channel& channel, uint32_t ioctlId, RequestReader& in);
    Outcome FiveBaudInit(Channel& channel, RequestReader& in);
    Outcome FastInit(Channel& channel, RequestReader& in);
    static bool IsVendorIoctl(uint32_t ioctlId);
    Outcome VendorIoctl(uint32_t ioctlId, RequestReader& in);

    const DeviceOptions& options_;
    Scheduler& scheduler_;
    Vehicle& vehicle_;
    bool open_ = false;
    std::map<uint32_t, std::unique_ptr<Channel>> channels_;
    uint32_t nextChannelId_ = kSimFirstChannelId;
    uint32_t programmingPin_ = 0;
    uint32_t programmingMv_ = 0;
    std::string lastError_;
    uint32_t revision_ = 1;  // of the request being handled
    UserDataStore userData_;
    VendorDevice vendor_;
};

}  // namespace qlq::sim
