/*
 * Decodes host commands, checks them against the device state and answers each with a finished
 * reply or with a pending command that is polled until it yields one. Handle is the entry point
 * and sends all but open and last-error requests through the check for an open device. Channels
 * are owned by channels_ and found by ID; pending commands keep only that ID and look the channel
 * up at each poll, so a disconnect in between ends them with a status. Refusals made through Fail
 * also leave a text in lastError_ for the host to fetch.
 */
#include "q4sim/protocol/passthru_device.h"

#include "device/packet.h"
#include "q4sim/protocol/wire_message.h"
#include "q4sim/vehicle/protocol_rules.h"
#include "qlq432/j2534.h"

namespace qlq::sim {
namespace {

constexpr uint32_t kWaitForTxCompletion = 0x1;
constexpr size_t kReadReplyLimit = kMaxPacketDataLength;

bool IsProgrammingPin(uint32_t pin) {
    return pin == 6 || pin == 9 || pin == 11 || pin == 12 || pin == 13 || pin == 14 || pin == 15;
}

// Status, count and the flattened messages, in the form the revision and the options ask for.
Reply ReadReply(uint32_t status, const std::vector<SimMsg>& msgs, uint32_t revision, const DeviceOptions& o) {
    std::vector<uint8_t> list;
    for (const SimMsg& m : msgs) EncodeWireMessage(m, uint8_t(o.outputFlattenType), list);
    Reply r;
    // From revision 3 on, a leading byte names the layout. 1 means the message list, an 0xFF end
    // mark, then status and count; 0 means status, count, then the list. Older revisions get the
    // second layout without the leading byte, whatever the option says.
    const bool listFirst = revision >= 3 && o.readMsgsResponseType == 1;
    if (revision >= 3)
        r.data.push_back(listFirst ? 1 : 0);
    if (listFirst) {
        r.data.insert(r.data.end(), list.begin(), list.end());
        r.data.push_back(0xFF);
    }
    AppendBE32(r.data, status);
    AppendBE32(r.data, uint32_t(msgs.size()));
    if (!listFirst)
        r.data.insert(r.data.end(), list.begin(), list.end());
    return r;
}

// Takes up to `max` messages that fit in one answer; the rest stay queued for the next read.
std::vector<SimMsg> TakeFitting(Channel& channel, size_t max, const DeviceOptions& o) {
    std::vector<SimMsg> taken = channel.TakeRx(max);
    // The starting size reserves room for what ReadReply adds around the messages: status, count,
    // layout byte and end mark, 10 bytes at most.
    size_t size = 16;
    std::vector<uint8_t> scratch;
    for (size_t i = 0; i < taken.size(); ++i) {
        scratch.clear();
        EncodeWireMessage(taken[i], uint8_t(o.outputFlattenType), scratch);
        size += scratch.size();
        if (size > kReadReplyLimit) {
            // The message that broke the limit goes back with those after it. They are copied out
            // before the resize, which destroys them in the taken list.
            std::vector<SimMsg> rest(taken.begin() + i, taken.end());
            taken.resize(i);
            channel.ReturnRx(std::move(rest));
            break;
        }
    }
    return taken;
}

// An empty result reports ERR_BUFFER_EMPTY even after a timeout; ERR_TIMEOUT is for a partial one.
// With 5 wanted and 3 present, a timed-out read gives ERR_TIMEOUT and an immediate read
// STATUS_NOERROR, both with the 3 messages. An overflow replaces any of these statuses, and the
// messages are still delivered.
Reply FinishRead(Channel& channel, size_t wanted, bool timedOut, uint32_t revision, const DeviceOptions& o) {
    std::vector<SimMsg> msgs = TakeFitting(channel, wanted, o);
    uint32_t status = STATUS_NOERROR;
    if (msgs.empty() && wanted > 0)
        status = ERR_BUFFER_EMPTY;
    else if (timedOut && msgs.size() < wanted)
        status = ERR_TIMEOUT;
    if (channel.TakeOverflow())
        status = ERR_BUFFER_OVERFLOW;
    return ReadReply(status, msgs, revision, o);
}

// Waits until enough messages are queued or the deadline passes, then takes them in one go.
// Nothing leaves the receive queue before that, so a read that ends early through a disconnect has
// consumed nothing. The device and the options are held by reference and must outlive this object.
class PendingRead : public PendingCommand {
  public:
    PendingRead(PassThruDevice& device, uint32_t channelId, size_t wanted, uint64_t deadlineUs,
                uint32_t revision, const DeviceOptions& o)
        : device_(device),
          channelId_(channelId),
          wanted_(wanted),
          deadline_(deadlineUs),
          revision_(revision),
          options_(o) {}
    std::optional<Reply> Poll(uint64_t now) override {
        Channel* channel = device_.FindChannel(channelId_);
        if (!channel)
            return StatusReply(ERR_INVALID_CHANNEL_ID);
        if (channel->RxCount() >= wanted_ || now >= deadline_)
            return FinishRead(*channel, wanted_, now >= deadline_, revision_, options_);
        return std::nullopt;
    }
    bool ReportsProgress() const override { return false; }

  private:
    PassThruDevice& device_;
    uint32_t channelId_;
    size_t wanted_;
    uint64_t deadline_;
    uint32_t revision_;
    const DeviceOptions& options_;
};

// Carries on a write that could not be answered at once. Each poll first moves waiting messages
// into the transmit queue as room appears, then counts the finished tickets. Without the wait flag
// the job ends once everything is queued; with it, once every ticket is done.
class PendingWrite : public PendingCommand {
  public:
    PendingWrite(PassThruDevice& device, uint32_t channelId, std::vector<SimMsg> waiting,
                 std::vector<uint64_t> tickets, bool waitForCompletion, uint64_t startUs, uint64_t deadlineUs)
        : device_(device),
          channelId_(channelId),
          waiting_(std::move(waiting)),
          tickets_(std::move(tickets)),
          wait_(waitForCompletion),
          start_(startUs),
          deadline_(deadlineUs),
          total_(waiting_.size() + tickets_.size()) {}

    std::optional<Reply> Poll(uint64_t now) override {
        Channel* channel = device_.FindChannel(channelId_);
        if (!channel)
            return StatusReply(ERR_INVALID_CHANNEL_ID);
        uint64_t ticket = 0;
        // Stopping at the first message the queue refuses keeps the transmit order; next_
        // remembers where the following poll resumes.
        while (next_ < waiting_.size() && channel->Enqueue(waiting_[next_], ticket)) {
            tickets_.push_back(ticket);
            ++next_;
        }
        const bool allQueued = next_ == waiting_.size();
        uint32_t sent = 0;
        bool allDone = true;
        for (uint64_t t : tickets_) {
            bool ok = false;
            // A ticket can be done without success. It then no longer holds up completion, but it
            // is not counted as sent.
            if (!channel->TicketDone(t, ok))
                allDone = false;
            else if (ok)
                ++sent;
        }
        done_ = sent;
        // The count given to the host means sent messages when waiting for completion and queued
        // messages otherwise.
        const uint32_t written = wait_ ? sent : uint32_t(tickets_.size());
        if (allQueued && (!wait_ || allDone)) {
            // With the wait flag, a failed transmission leads here before the deadline: if 4 of 5
            // messages went out and the fifth failed, the answer is ERR_TIMEOUT with a count of 4.
            Reply r = StatusReply(written == total_ ? STATUS_NOERROR : ERR_TIMEOUT);
            AppendBE32(r.data, written);
            return r;
        }
        if (now >= deadline_) {
            // ERR_BUFFER_FULL is left for writes that do not wait and still have unqueued
            // messages: 6 of 10 queued at the deadline gives that status and a count of 6.
            Reply r = StatusReply(allQueued || wait_ ? ERR_TIMEOUT : ERR_BUFFER_FULL);
            AppendBE32(r.data, written);
            return r;
        }
        return std::nullopt;
    }
    double Progress(uint64_t) const override { return total_ ? double(done_) / double(total_) : 1.0; }
    uint32_t RemainingMs(uint64_t now) const override {
        // No estimate is possible before the first success, which would also divide by zero, and
        // the time test keeps the unsigned subtraction below from wrapping.
        if (done_ == 0 || now <= start_)
            return 0;
        // Extends the average pace so far to the rest: 3 of 12 messages sent after 600 ms gives
        // 600 * 9 / 3 = 1800 ms.
        return uint32_t((now - start_) / 1000 * (total_ - done_) / done_);
    }

  private:
    PassThruDevice& device_;
    uint32_t channelId_;
    std::vector<SimMsg> waiting_;
    size_t next_ = 0;
    std::vector<uint64_t> tickets_;
    bool wait_;
    uint64_t start_;
    uint64_t deadline_;
    // Must stay declared after waiting_ and tickets_, because its initializer reads their sizes
    // and members are initialised in declaration order. It stays fixed while tickets_ grows.
    size_t total_;
    uint32_t done_ = 0;
};

}  // namespace

// The vendor part receives Fail as a callback, so its refusals store their text in the same
// lastError_. The callback captures this, which ties it to the object's address.
PassThruDevice::PassThruDevice(const DeviceOptions& options, Scheduler& scheduler, Vehicle& vehicle)
    : options_(options),
      scheduler_(scheduler),
      vehicle_(vehicle),
      userData_(options.stateFile),
      vendor_(options, scheduler, vehicle,
              [this](uint32_t status, const char* text) { return Fail(status, text); }) {}

PassThruDevice::~PassThruDevice() = default;

// The text must outlast the reply, since the host asks for it in a separate command. A later
// success does not clear it; a successful Open does.
Reply PassThruDevice::Fail(uint32_t status, const char* text) {
    lastError_ = text;
    return StatusReply(status);
}

Channel* PassThruDevice::FindChannel(uint32_t channelId) {
    auto it = channels_.find(channelId);
    return it == channels_.end() ? nullptr : it->second.get();
}

Outcome PassThruDevice::OnChannel(uint32_t channelId, const std::function<Outcome(Channel&)>& command) {
    Channel* channel = FindChannel(channelId);
    if (!channel)
        return Fail(ERR_INVALID_CHANNEL_ID, "Invalid channel ID.");
    return command(*channel);
}

Reply PassThruDevice::IdReply(uint32_t status, uint32_t id, const char* refusal) {
    if (status != STATUS_NOERROR)
        return Fail(status, refusal);
    Reply r = StatusReply(STATUS_NOERROR);
    AppendBE32(r.data, id);
    return r;
}

// Serves both stop commands, whose requests have the same shape: a channel ID followed by the ID
// of the item to stop. The member pointer selects which Channel method runs.
Outcome PassThruDevice::StopOnChannel(RequestReader& in, uint32_t (Channel::*stop)(uint32_t),
                                      const char* refusal) {
    const uint32_t channelId = in.U32();
    const uint32_t id = in.U32();
    if (!in.ok())
        return MalformedRequest();
    return OnChannel(channelId, [&](Channel& channel) -> Outcome {
        const uint32_t status = (channel.*stop)(id);
        return status == STATUS_NOERROR ? StatusReply(status) : Fail(status, refusal);
    });
}

// The vendor part is told first, while the channels still exist. nextChannelId_ is not reset, so
// an ID left over from this session, such as one in a pending command, does not match a channel
// opened in the next.
void PassThruDevice::Close() {
    vendor_.OnClose();
    channels_.clear();
    open_ = false;
    programmingPin_ = 0;
    programmingMv_ = 0;
}

Outcome PassThruDevice::Handle(uint16_t command, const std::vector<uint8_t>& data, uint32_t revision) {
    RequestReader in(data);
    revision_ = revision;
    // The injected failure comes before every other check, so it can hit any command, even an open
    // or one sent to a closed device.
    if (options_.faults.failCommand == command)
        return Fail(options_.faults.failStatus, options_.faults.failText.c_str());
    if (command == kCmdPassThruOpen)
        return Open();
    // Answered before the open check so that the host can also learn why an open was refused.
    if (command == kCmdPassThruGetLastError)
        return GetLastError();
    if (!open_)
        return Fail(ERR_INVALID_DEVICE_ID, "Device is not open.");
    switch (command) {
        case kCmdPassThruClose:
            return CloseCommand(in);
        case kCmdPassThruConnect:
            return Connect(in);
        case kCmdPassThruDisconnect:
            return Disconnect(in);
        case kCmdPassThruReadMsgs:
            return ReadMsgs(in, revision);
        case kCmdPassThruWriteMsgs:
            return WriteMsgs(in);
        case kCmdPassThruStartPeriodicMsg:
            return StartPeriodic(in);
        case kCmdPassThruStopPeriodicMsg:
            return StopPeriodic(in);
        case kCmdPassThruStartMsgFilter:
            return StartFilter(in);
        case kCmdPassThruStopMsgFilter:
            return StopFilter(in);
        case kCmdPassThruSetProgrammingVoltage:
            return SetProgrammingVoltage(in);
        case kCmdPassThruReadVersion:
            return ReadVersion();
        case kCmdPassThruIoctl:
            return Ioctl(in);
        default:
            return ErrorReply(kErrInvalidCommand);
    }
}

Outcome PassThruDevice::Open() {
    if (open_)
        return Fail(ERR_DEVICE_IN_USE, "Device is already open.");
    open_ = true;
    // An earlier session's failure is no news to the new one.
    lastError_.clear();
    Reply r = StatusReply(STATUS_NOERROR);
    AppendBE32(r.data, kSimDeviceId);
    return r;
}

Outcome PassThruDevice::CloseCommand(RequestReader& in) {
    const uint32_t deviceId = in.U32();
    if (!in.ok())
        return MalformedRequest();
    if (deviceId != kSimDeviceId)
        return Fail(ERR_INVALID_DEVICE_ID, "Unknown device ID.");
    Close();
    return StatusReply(STATUS_NOERROR);
}

Outcome PassThruDevice::Connect(RequestReader& in) {
    const uint32_t deviceId = in.U32();
    const uint32_t protocol = in.U32();
    const uint32_t flags = in.U32();
    const uint32_t baud = in.U32();
    if (!in.ok())
        return MalformedRequest();
    if (deviceId != kSimDeviceId)
        return Fail(ERR_INVALID_DEVICE_ID, "Unknown device ID.");
    // Tested ahead of the general protocol check so that SCI gets ERR_NOT_SUPPORTED, which tells a
    // known protocol without support from an invalid ID.
    if (protocol >= SCI_A_ENGINE && protocol <= SCI_B_TRANS)
        return Fail(ERR_NOT_SUPPORTED, "SCI is not supported.");
    if (!IsSupportedProtocol(protocol))
        return Fail(ERR_INVALID_PROTOCOL_ID, "Invalid protocol ID.");
    for (const auto& entry : channels_) {
        const uint32_t other = entry.second->protocolId();
        // K-line protocols share one line, so an open ISO9141 channel also blocks ISO14230. Other
        // protocols conflict only with themselves.
        if (other == protocol || (IsKLineProtocol(other) && IsKLineProtocol(protocol)))
            return Fail(ERR_CHANNEL_IN_USE, "Protocol already in use on another channel.");
    }
    if (flags & ~AllowedConnectFlags(protocol))
        return Fail(ERR_INVALID_FLAGS, "Invalid connect flags.");
    if (!IsValidBaudRate(protocol, baud))
        return Fail(ERR_INVALID_BAUDRATE, "Invalid baud rate.");
    // The ID is taken after all checks have passed, so a refused connect uses none up.
    const uint32_t id = nextChannelId_++;
    channels_[id] = std::make_unique<Channel>(id, protocol, flags, baud, vehicle_.BusFor(BusOf(protocol)),
                                              scheduler_, options_);
    vendor_.OnConnect(*channels_[id]);
    Reply r = StatusReply(STATUS_NOERROR);
    AppendBE32(r.data, id);
    return r;
}

Outcome PassThruDevice::Disconnect(RequestReader& in) {
    const uint32_t channelId = in.U32();
    if (!in.ok())
        return MalformedRequest();
    // Erasing the entry destroys the channel. The vendor part hears of it afterwards and gets only
    // the ID, and a pending read or write on the channel ends at its next poll.
    if (!channels_.erase(channelId))
        return Fail(ERR_INVALID_CHANNEL_ID, "Invalid channel ID.");
    vendor_.OnDisconnect(channelId);
    return StatusReply(STATUS_NOERROR);
}

Outcome PassThruDevice::ReadMsgs(RequestReader& in, uint32_t revision) {
    const uint32_t channelId = in.U32();
    const uint32_t wanted = in.U32();
    const uint32_t timeoutMs = in.U32();
    in.U32();  // read flags: no bit has a meaning for this device
    if (!in.ok())
        return MalformedRequest();
    return OnChannel(channelId, [&](Channel& channel) -> Outcome {
        // A read of zero messages returns before FinishRead, so it neither takes messages nor
        // collects the overflow flag, which stays for the next real read.
        if (wanted == 0)
            return ReadReply(STATUS_NOERROR, {}, revision, options_);
        // An immediate answer is not counted as timed out, so a partial result with a timeout of 0
        // is a success.
        if (timeoutMs == 0 || channel.RxCount() >= wanted)
            return FinishRead(channel, wanted, false, revision, options_);
        return std::unique_ptr<PendingCommand>(new PendingRead(
            *this, channelId, wanted, scheduler_.Now() + uint64_t(timeoutMs) * 1000, revision, options_));
    });
}

Outcome PassThruDevice::WriteMsgs(RequestReader& in) {
    const uint32_t channelId = in.U32();
    const uint32_t count = in.U32();
    const uint32_t timeoutMs = in.U32();
    const uint32_t flags = in.U32();
    if (!in.ok())
        return MalformedRequest();
    std::vector<SimMsg> msgs;
    size_t pos = in.pos();
    // All messages are decoded before the channel is touched, so a malformed third message means
    // that none is queued. The list grows with the messages actually decoded instead of being
    // sized from the host's count.
    for (uint32_t i = 0; i < count; ++i) {
        SimMsg msg;
        const WireDecode result = DecodeWireMessage(in.data().data(), in.data().size(), pos, msg);
        if (result == WireDecode::kUnsupportedType)
            return ErrorReply(kErrUnsupportedFlattenType);
        if (result == WireDecode::kTooLarge)
            return ErrorReply(kErrPassThruMsgTooLarge);
        if (result != WireDecode::kOk)
            return MalformedRequest();
        msgs.push_back(std::move(msg));
    }
    return OnChannel(channelId, [&](Channel& channel) -> Outcome {
        uint32_t refusal = STATUS_NOERROR;
        // Only the messages before the first refused one stay in the list. If the third of five is
        // invalid, the first two are still queued, given room, and the reply carries the refusal
        // with a count of 2.
        for (size_t i = 0; i < msgs.size(); ++i) {
            refusal = channel.CheckMessage(msgs[i]);
            if (refusal != STATUS_NOERROR) {
                msgs.resize(i);
                break;
            }
        }
        std::vector<uint64_t> tickets;
        size_t queued = 0;
        uint64_t ticket = 0;
        while (queued < msgs.size() && channel.Enqueue(msgs[queued], ticket)) {
            tickets.push_back(ticket);
            ++queued;
        }
        const bool wait = (flags & kWaitForTxCompletion) != 0;
        // A refusal is answered at once even with the wait flag set. Otherwise a write is
        // immediate only without that flag, when everything is queued or no timeout was given.
        if (refusal != STATUS_NOERROR || (!wait && (queued == msgs.size() || timeoutMs == 0))) {
            uint32_t status = refusal;
            // A refusal takes precedence over a full queue when both occur.
            if (status == STATUS_NOERROR && queued < msgs.size())
                status = ERR_BUFFER_FULL;
            Reply r = status == refusal && refusal != STATUS_NOERROR ? Fail(refusal, "Invalid message.")
                      : status == ERR_BUFFER_FULL                    ? Fail(status, "Transmit queue full.")
                                                                     : StatusReply(status);
            AppendBE32(r.data, uint32_t(queued));
            return r;
        }
        const uint64_t now = scheduler_.Now();
        std::vector<SimMsg> waiting(msgs.begin() + queued, msgs.end());
        // Messages already queued are represented by their tickets and the rest by the waiting
        // list, so together they make up the total the pending write measures against.
        return std::unique_ptr<PendingCommand>(new PendingWrite(*this, channelId, std::move(waiting),
                                                                std::move(tickets), wait, now,
                                                                now + uint64_t(timeoutMs) * 1000));
    });
}

Outcome PassThruDevice::StartPeriodic(RequestReader& in) {
    const uint32_t channelId = in.U32();
    const uint32_t interval = in.U32();
    if (!in.ok())
        return MalformedRequest();
    SimMsg msg;
    size_t pos = in.pos();
    if (DecodeWireMessage(in.data().data(), in.data().size(), pos, msg) != WireDecode::kOk)
        return MalformedRequest();
    return OnChannel(channelId, [&](Channel& channel) -> Outcome {
        uint32_t msgId = 0;
        const uint32_t status = channel.StartPeriodic(msg, interval, msgId);
        return IdReply(status, msgId, "Periodic message refused.");
    });
}

Outcome PassThruDevice::StopPeriodic(RequestReader& in) {
    return StopOnChannel(in, &Channel::StopPeriodic, "Invalid periodic message ID.");
}

Outcome PassThruDevice::StartFilter(RequestReader& in) {
    const uint32_t channelId = in.U32();
    const uint32_t type = in.U32();
    if (!in.ok())
        return MalformedRequest();
    SimMsg msgs[3];
    // A flow control filter brings a third message besides mask and pattern. The other types pass
    // null for it below.
    const int count = type == FLOW_CONTROL_FILTER ? 3 : 2;
    size_t pos = in.pos();
    for (int i = 0; i < count; ++i)
        if (DecodeWireMessage(in.data().data(), in.data().size(), pos, msgs[i]) != WireDecode::kOk)
            return MalformedRequest();
    return OnChannel(channelId, [&](Channel& channel) -> Outcome {
        uint32_t filterId = 0;
        const uint32_t status = channel.StartFilter(
            type, msgs[0], msgs[1], type == FLOW_CONTROL_FILTER ? &msgs[2] : nullptr, filterId);
        return IdReply(status, filterId, "Filter refused.");
    });
}

Outcome PassThruDevice::StopFilter(RequestReader& in) {
    return StopOnChannel(in, &Channel::StopFilter, "Invalid filter ID.");
}

Outcome PassThruDevice::SetProgrammingVoltage(RequestReader& in) {
    const uint32_t deviceId = in.U32();
    const uint32_t pin = in.U32();
    const uint32_t voltage = in.U32();
    if (!in.ok())
        return MalformedRequest();
    if (deviceId != kSimDeviceId)
        return Fail(ERR_INVALID_DEVICE_ID, "Unknown device ID.");
    if (!IsProgrammingPin(pin))
        return Fail(ERR_PIN_INVALID, "Invalid pin number.");
    if (voltage == VOLTAGE_OFF) {
        // Switching off a valid pin that is not the active one succeeds and changes nothing: with
        // pin 6 driven, turning off pin 9 leaves pin 6 as it is.
        if (pin == programmingPin_) {
            programmingPin_ = 0;
            programmingMv_ = 0;
        }
        return StatusReply(STATUS_NOERROR);
    }
    // Only one pin can be active at a time, but the same pin may go straight from one voltage to
    // another without being switched off.
    if (programmingPin_ != 0 && programmingPin_ != pin)
        return Fail(ERR_PIN_INVALID, "Another pin already carries the programming voltage.");
    // Like VOLTAGE_OFF, this value is a command and not a number of millivolts, so it has to be
    // handled before the range check. Grounding occupies the pin although the stored voltage is 0.
    if (voltage == SHORT_TO_GROUND) {
        if (pin != 15)
            return Fail(ERR_PIN_INVALID, "Only pin 15 can be shorted to ground.");
        programmingPin_ = pin;
        programmingMv_ = 0;
        return StatusReply(STATUS_NOERROR);
    }
    if (pin == 15)
        return Fail(ERR_PIN_INVALID, "Pin 15 can only be shorted to ground.");
    // Both limits are allowed: 5000 mV and 20000 mV pass, while 4999 mV and 20001 mV are refused.
    if (voltage < 5000 || voltage > 20000)
        return Fail(ERR_EXCEEDED_LIMIT, "Voltage out of range.");
    programmingPin_ = pin;
    programmingMv_ = voltage;
    return StatusReply(STATUS_NOERROR);
}

Outcome PassThruDevice::ReadVersion() {
    Reply r = StatusReply(STATUS_NOERROR);
    r.data.insert(r.data.end(), options_.firmwareVersion.begin(), options_.firmwareVersion.end());
    r.data.push_back(0);
    return r;
}

// Reading the text does not clear it, so a repeated request gets the same answer. With no failure
// since the last open, the reply data is just the terminating zero after the status.
Outcome PassThruDevice::GetLastError() {
    Reply r = StatusReply(STATUS_NOERROR);
    r.data.insert(r.data.end(), lastError_.begin(), lastError_.end());
    r.data.push_back(0);
    return r;
}

}  // namespace qlq::sim
