// slcan: the device as a serial CAN adapter of the slcan (Lawicel) kind on a pseudo-terminal, for
// python-can's slcan interface and for slcand, which makes a SocketCAN interface of it.
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "bridge_identity.h"
#include "can_bridge.h"
#include "command_line.h"
#include "commands/command_support.h"
#include "commands/commands.h"
#include "platform/bridge_io.h"
#include "platform/process.h"
#include "slcan_codec.h"

namespace qlq::app {
namespace {

// How often the bridge looks for a client while none is there.
constexpr int kNoClientWaitMs = 50;
// What the client may leave unread before frames are dropped (and the overrun flag set).
constexpr size_t kMaxUnread = 1 << 20;

class SlcanAdapter {
  public:
    SlcanAdapter(Device& device, PseudoTerminal& terminal, uint32_t bitrate, BridgeIdentity identity)
        : device_(device), terminal_(terminal), bitrate_(bitrate), identity_(std::move(identity)) {}

    // Until SIGINT or SIGTERM; throws SessionError when the device is lost.
    void Serve() {
        std::vector<CanFrame> received;
        while (!InterruptRequested()) {
            std::vector<WaitItem> items{{terminal_.fd(), !unread_.empty()}};
            WaitForEvents(items, channel_ ? kBridgeQuietWaitMs : kNoClientWaitMs);
            if (items[0].hangUp && !items[0].readable) {
                ClientGone();
                std::this_thread::sleep_for(std::chrono::milliseconds(kNoClientWaitMs));
                continue;
            }
            if (items[0].readable)
                TakeCommands();
            SendPending();
            if (channel_) {
                received.clear();
                channel_->Receive(received);
                for (const CanFrame& frame : received) Queue(FrameLine(frame));
                if (channel_->TakeOverflow())
                    flags_ |= kSlcanReceiveQueueFull | kSlcanDataOverrun;
            }
            WriteUnread();
        }
        SendPending();
        CloseChannel();
    }

  private:
    void TakeCommands() {
        std::string bytes;
        if (terminal_.Read(bytes) == ReadResult::kClosed)
            return ClientGone();
        lines_.Feed(bytes.data(), bytes.size());
        for (std::string line; lines_.Next(line);) Queue(Answer(ParseSlcanCommand(line)));
    }

    std::string Answer(const SlcanCommand& command) {
        using Kind = SlcanCommand::Kind;
        const std::string refuse(1, kSlcanRefuse), done(1, kSlcanAcknowledge);
        switch (command.kind) {
            case Kind::kSetBitrate:
                if (channel_)
                    return refuse;
                bitrate_ = command.bitrate;
                return done;
            case Kind::kOpen:
                return !channel_ && OpenChannel() ? done : refuse;
            case Kind::kClose:
                if (!channel_)
                    return refuse;
                SendPending();
                CloseChannel();
                return done;
            case Kind::kSend:
                if (!channel_)
                    return refuse;
                pending_.push_back(command.frame);
                return done;
            case Kind::kVersion:
                return SlcanVersionLine(identity_.firmwareVersion);
            case Kind::kSoftwareVersion:
                return SlcanTextLine('v', identity_.firmwareVersion);
            case Kind::kSerialNumber:
                return SlcanSerialLine(identity_.serialNumber);
            case Kind::kStatusFlags:
                return SlcanStatusLine(std::exchange(flags_, 0));
            case Kind::kTimestamps:
                timestamps_ = command.timestamps;
                return done;
            case Kind::kListenOnly:  // J2534 has no listen-only channel
            case Kind::kSendRemote:  // nor remote frames
            case Kind::kMalformed:
                break;
        }
        return refuse;
    }

    bool OpenChannel() {
        try {
            channel_ = std::make_unique<BridgeChannel>(device_, bitrate_);
        } catch (const J2534Error& e) {
            std::fprintf(stderr, "slcan: the bus did not open at %u bit/s: %s\n", bitrate_, e.what());
            return false;
        }
        std::fprintf(stderr, "slcan: bus open at %u bit/s.\n", bitrate_);
        return true;
    }

    void CloseChannel() {
        if (!channel_)
            return;
        std::unique_ptr<BridgeChannel> channel = std::move(channel_);
        channel->Close();
        std::fprintf(stderr, "slcan: bus closed.\n");
    }

    // A client that closed the terminal without C: its channel is closed, what it left is dropped.
    void ClientGone() {
        pending_.clear();
        CloseChannel();
        lines_.Clear();
        unread_.clear();
        terminal_.Discard();
    }

    void SendPending() {
        if (channel_ && !pending_.empty())
            channel_->Send(pending_);
        pending_.clear();
    }

    std::string FrameLine(const CanFrame& frame) const {
        return SlcanFrameLine(frame,
                              timestamps_ ? std::optional<uint32_t>(frame.micros / 1000) : std::nullopt);
    }

    void Queue(const std::string& text) {
        if (unread_.size() + text.size() > kMaxUnread) {
            flags_ |= kSlcanDataOverrun;
            return;
        }
        unread_ += text;
    }

    void WriteUnread() {
        if (!unread_.empty())
            unread_.erase(0, terminal_.Write(unread_));
    }

    Device& device_;
    PseudoTerminal& terminal_;
    uint32_t bitrate_;
    const BridgeIdentity identity_;
    std::unique_ptr<BridgeChannel> channel_;
    SlcanLineSplitter lines_;
    std::vector<CanFrame> pending_;  // the client's frames not yet written to the device
    std::string unread_;             // answers and frames the terminal has not taken yet
    uint8_t flags_ = 0;
    bool timestamps_ = false;
};

}  // namespace

int RunSlcan(const Context& context, const std::vector<std::string>& words) {
    const Arguments args(words, {"link", "bitrate"});
    const std::string port = OnlyPort(args.positional());
    const auto link = args.Option("link");
    if (!link || link->empty())
        throw UsageError("--link PATH is required: the link to the terminal that clients open");
    const uint32_t bitrate = BridgeBitrateOption(args);

    const auto library = LoadLibrary(context.libraryPath, context.integers);
    Device device(*library, port);
    const BridgeIdentity identity = ReadBridgeIdentity(device);
    PseudoTerminal terminal;
    const SymbolicLink linkToTerminal(*link, terminal.terminalPath());
    std::fprintf(stderr, "slcan adapter on %s (%s); Ctrl+C stops.\n", link->c_str(),
                 terminal.terminalPath().c_str());
    SlcanAdapter adapter(device, terminal, bitrate, identity);
    adapter.Serve();
    device.Close();
    std::fprintf(stderr, "slcan adapter stopped.\n");
    return 0;
}

}  // namespace qlq::app
