#include "can_bridge.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "commands/command_support.h"

namespace qlq::app {
namespace {

// Large enough that a full bus (3,846 frames/s at 500 kbit/s) takes few calls, small enough that
// one batch is quickly on its way.
constexpr size_t kBatch = 64;
// How long one write waits for room in the device's queue, and how long the bridge waits in all
// before it takes the device for stuck.
constexpr uint32_t kWriteTimeoutMs = 500;
constexpr auto kWriteGiveUp = std::chrono::seconds(10);
// Reads one receive may make, so that the clients' input is not starved on a busy bus.
constexpr int kMaxReads = 8;

// What the bridge says when a call to the device fails while it serves: the device is gone.
SessionError DeviceLost(const std::exception& cause) {
    return SessionError(std::string("lost the device: ") + cause.what());
}

void CheckWhileServing(const PassThruFunctions& api, const char* call, long status) {
    try {
        CheckStatus(api, call, status);
    } catch (const J2534Error& e) {
        throw DeviceLost(e);
    }
}

}  // namespace

uint32_t BridgeBitrateOption(const Arguments& args) {
    const auto text = args.Option("bitrate");
    if (!text)
        return kDefaultBridgeBitrate;
    const uint32_t bitrate = ParseUnsigned(*text, "--bitrate");
    if (bitrate == 0)
        throw UsageError("--bitrate must be above 0");
    return bitrate;
}

BridgeChannel::BridgeChannel(Device& device, uint32_t bitrate)
    : device_(device), channel_(device, CAN, CAN_ID_BOTH, bitrate), messages_(kBatch) {
    channel_.StartFilter(PASS_FILTER, std::vector<uint8_t>(4, 0), std::vector<uint8_t>(4, 0));
}

void BridgeChannel::Send(const std::vector<CanFrame>& frames) {
    const PassThruFunctions& api = device_.api();
    size_t next = 0;
    auto lastProgress = std::chrono::steady_clock::now();
    while (next < frames.size()) {
        const size_t batch = std::min(kBatch, frames.size() - next);
        for (size_t i = 0; i < batch; ++i) messages_[i] = FromCanFrame(frames[next + i]);
        unsigned long count = batch;
        const long status = api.PassThruWriteMsgs(channel_.id(), messages_.data(), &count, kWriteTimeoutMs);
        if (status != ERR_TIMEOUT && status != ERR_BUFFER_FULL)
            CheckWhileServing(api, "PassThruWriteMsgs", status);
        const size_t written = status == STATUS_NOERROR ? batch : std::min<size_t>(count, batch);
        const auto now = std::chrono::steady_clock::now();
        if (written > 0)
            lastProgress = now;
        else if (now - lastProgress > kWriteGiveUp)
            throw SessionError("lost the device: it has taken no frame for 10 s");
        next += written;
    }
}

void BridgeChannel::Receive(std::vector<CanFrame>& frames) {
    const PassThruFunctions& api = device_.api();
    // Another read while the last one filled the batch, up to a bound that keeps the clients served.
    bool full = true;
    for (int read = 0; read < kMaxReads && full; ++read) {
        unsigned long count = kBatch;
        const long status = api.PassThruReadMsgs(channel_.id(), messages_.data(), &count, 0);
        if (status == ERR_BUFFER_OVERFLOW)
            overflow_ = true;
        else if (status != ERR_TIMEOUT && status != ERR_BUFFER_EMPTY)
            CheckWhileServing(api, "PassThruReadMsgs", status);
        count = status == ERR_BUFFER_EMPTY ? 0 : std::min<unsigned long>(count, kBatch);
        for (unsigned long i = 0; i < count; ++i) {
            const PASSTHRU_MSG& msg = messages_[i];
            CanFrame frame;
            if ((msg.RxStatus & TX_MSG_TYPE) || !ToCanFrame(msg, frame))
                continue;
            frame.micros = clock_.Stamp(msg.Timestamp);
            frames.push_back(std::move(frame));
        }
        full = count == kBatch;
    }
}

bool BridgeChannel::TakeOverflow() {
    return std::exchange(overflow_, false);
}

void BridgeChannel::Close() {
    try {
        channel_.Disconnect();
    } catch (const J2534Error& e) {
        throw DeviceLost(e);
    }
}

}  // namespace qlq::app
