#pragma once
// The device's CAN channel as the bridges to Linux CAN tools use it: every frame on the bus received
// (11- and 29-bit identifiers), the clients' frames written in order and in batches, and a failing
// call taken for the device lost.
#include <cstdint>
#include <memory>
#include <vector>

#include "candump_log.h"
#include "command_line.h"
#include "session.h"

namespace qlq::app {

// The rate a bridge opens the bus at unless told otherwise.
constexpr uint32_t kDefaultBridgeBitrate = 500000;
// How long a bridge waits for its clients before it asks the device again for frames. A read that
// waited on the device would hold the device (the library serialises its calls) and keep a client's
// frame waiting as long, so the bridge waits on its clients and reads the device without waiting:
// a frame of the bus reaches a client within this time and one read, and an idle bridge does not
// spin.
constexpr int kBridgeQuietWaitMs = 1;
// --bitrate N, else the default; UsageError for a bad one.
uint32_t BridgeBitrateOption(const Arguments& args);

class BridgeChannel {
  public:
    // Connects a CAN channel at `bitrate` with a filter that passes every frame. A refusal of the
    // device (a rate it does not have) is a J2534Error.
    BridgeChannel(Device& device, uint32_t bitrate);

    // Writes all `frames` in order, waiting while the device's transmit queue is full.
    void Send(const std::vector<CanFrame>& frames);
    // Appends the frames that have arrived, without waiting. Time stamps are the device's, on the
    // wall clock of the first frame (as in a candump log).
    void Receive(std::vector<CanFrame>& frames);
    // True once after the device reported lost received frames.
    bool TakeOverflow();
    // Disconnects the channel; further calls are not allowed.
    void Close();

  private:
    Device& device_;
    Channel channel_;
    LogClock clock_;
    std::vector<PASSTHRU_MSG> messages_;
    bool overflow_ = false;
};

}  // namespace qlq::app
