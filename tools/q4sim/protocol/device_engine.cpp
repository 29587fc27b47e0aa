/*
 * Turns host bytes into checked packets, runs their commands one at a time and sends back the
 * encoded answers. Receive feeds the packet queue, HandlePacket filters and sorts out resends, and
 * Execute either finishes at once or leaves pending work that Poll completes. Packets that arrive
 * meanwhile wait in arrival order. Everything sent passes through Emit, where the faults on
 * outgoing bytes are applied. The owner must keep calling Poll, about when NextWakeUs says, or
 * pending answers and timed packets never leave.
 */
#include "q4sim/protocol/device_engine.h"

#include <algorithm>

#include "foundation/format.h"

namespace qlq::sim {
namespace {

constexpr uint32_t kInfoFirmwareVersion = 0x00000001;
constexpr uint32_t kInfoProductInformation = 0x39DEA572;
constexpr uint32_t kHostMessageText = 1;
constexpr uint64_t kMaxPollGapUs = 100000;
constexpr uint64_t kBusyPollGapUs = 1000;
constexpr size_t kLoggedDataBytes = 48;

// Writes exactly width bytes: shorter text is padded with zeros, longer text is cut, and text that
// fills the width gets no terminating zero.
void AppendField(std::vector<uint8_t>& out, const std::string& text, size_t width) {
    for (size_t i = 0; i < width; ++i) out.push_back(i < text.size() ? uint8_t(text[i]) : 0);
}

}  // namespace

// The members are built in declaration order, so options_ and scheduler_ exist before vehicle_ and
// device_ receive them. The clock is held by reference and must outlive the engine.
DeviceEngine::DeviceEngine(const DeviceOptions& options, const Clock& clock)
    : options_(options),
      clock_(clock),
      vehicle_(scheduler_, options_),
      device_(options_, scheduler_, vehicle_),
      faults_(options_.faults, options_.seed) {
    device_.vendor().SetOutOfBandSender(
        [this](uint16_t command, const std::vector<uint8_t>& data) { SendOutOfBand(command, data); });
    scheduler_.RunUntil(clock_.NowUs());
    nextHostMessageUs_ = clock_.NowUs() + uint64_t(options_.hostMessageIntervalMs) * 1000;
    // nextScheduledUs_ runs parallel to scheduledPackets, index for index. The first packet goes
    // out one full interval after construction.
    for (const ScheduledPacket& p : options_.scheduledPackets)
        nextScheduledUs_.push_back(clock_.NowUs() + uint64_t(p.intervalMs) * 1000);
}

DeviceEngine::~DeviceEngine() = default;

// The simulation is brought up to the present before the bytes are handled, so commands act on
// current vehicle state. The closing Poll lets work that is already finished answer within the
// same call.
void DeviceEngine::Receive(const uint8_t* bytes, size_t size) {
    const uint64_t now = clock_.NowUs();
    scheduler_.RunUntil(now);
    queue_.Append(bytes, size, now);
    CommandPacket packet;
    bool checksumOk = false;
    while (queue_.Next(packet, checksumOk)) HandlePacket(packet, checksumOk);
    Poll();
}

void DeviceEngine::HandlePacket(const CommandPacket& packet, bool checksumOk) {
    Log("host  ", packet.SequenceNumber, packet.Command, packet.Data);
    if (packet.DestinationAddress != kAddressDevice && packet.DestinationAddress != kAddressBroadcast)
        return;
    const uint16_t sequence = packet.SequenceNumber & kSequenceNumberMask;
    // Answered before the resend checks and not stored in last_, so an intact retry with the same
    // sequence number is still executed.
    if (!checksumOk) {
        Emit(packet.SequenceNumber, kErrBadCrc, {}, true);
        return;
    }
    // Sequence number 0 marks an unsequenced packet, which skips both resend detection and the two
    // injected refusals.
    if (sequence != 0) {
        // Only sequence and command are compared, not the data. Nothing is sent here because the
        // running command will still give its answer.
        if (inFlight_ && (inFlight_->request.SequenceNumber & kSequenceNumberMask) == sequence &&
            inFlight_->request.Command == packet.Command)
            return;  // a resend of the command still being worked on
        if (last_.valid && last_.sequence == sequence && last_.command == packet.Command) {
            // A resend after a lost answer: answer again without doing it twice.
            Emit(packet.SequenceNumber, last_.reply.errorCode ? last_.reply.errorCode : last_.command,
                 last_.reply.data, true);
            return;
        }
        // The request is refused without being executed or remembered, so a retry draws again and
        // may succeed.
        if (faults_.Roll(faults_.options().sequenceError)) {
            Emit(packet.SequenceNumber, kErrInvalidSequenceNumber, {}, true);
            return;
        }
        if (faults_.Roll(faults_.options().transmissionError)) {
            Emit(packet.SequenceNumber, kErrReceiveTimeout, {}, true);
            return;
        }
    }
    if (inFlight_)
        waiting_.push_back(packet);
    else
        Execute(packet);
}

// Must run only while nothing is in flight, because it overwrites inFlight_; HandlePacket and Poll
// both check this first.
void DeviceEngine::Execute(const CommandPacket& request) {
    Outcome outcome = DeviceCommand(request.Command, request.Data);
    if (outcome.reply) {
        Finish(request, std::move(*outcome.reply), true);
        return;
    }
    inFlight_ =
        InFlight{request, std::move(outcome.pending), clock_.NowUs() + kPendingStatusIntervalUs, false};
}

// Sends a finished reply or, under the delay fault, parks it as new in-flight work. With delayMs
// 1000 at revision 4 and timely polling, statuses go out at 300, 600 and 900 ms and the answer at
// 1000 ms. Poll then passes mayDelay as false, so the answer isn't held back again.
void DeviceEngine::Finish(const CommandPacket& request, Reply reply, bool mayDelay) {
    const uint64_t now = clock_.NowUs();
    const FaultOptions& f = options_.faults;
    if (mayDelay && f.delayMs > 0 && (f.delayOneIn == 0 || faults_.Roll(f.delayOneIn))) {
        const uint64_t end = now + uint64_t(options_.faults.delayMs) * 1000;
        inFlight_ = InFlight{request, std::make_unique<DelayedReply>(std::move(reply), now, end),
                             now + kPendingStatusIntervalUs, true};
        return;
    }
    Emit(request.SequenceNumber, reply.errorCode ? reply.errorCode : request.Command, reply.data, true);
    // Remembered even if Emit dropped the packet, which is how a retry obtains the lost answer.
    // Only the latest sequenced answer is kept.
    const uint16_t sequence = request.SequenceNumber & kSequenceNumberMask;
    if (sequence != 0)
        last_ = LastAnswer{sequence, request.Command, std::move(reply), true};
}

Outcome DeviceEngine::DeviceCommand(uint16_t command, const std::vector<uint8_t>& data) {
    switch (command) {
        case kCmdDiscover: {
            Reply r;
            AppendBE32(r.data, options_.revision);
            AppendBE32(r.data, kSimCommTypes);
            AppendBE32(r.data, options_.deviceType);
            AppendField(r.data, "Q4-SIM", 32);
            AppendField(r.data, options_.serialNumber, 32);
            AppendField(r.data, "Quillon Q4 (simulated)", 32);
            return r;
        }
        case kCmdSynchronize: {
            if (data.size() < 4)
                return MalformedRequest();
            const uint32_t host = ReadBE32(data.data());
            // The agreed revision is the lower of the two sides, but at least 1: with
            // options_.revision 4, a host asking for 6 gets 4 and one asking for 0 gets 1.
            revision_ = std::max<uint32_t>(1, std::min(host, options_.revision));
            // Synchronisation starts a new host session: whatever an earlier host left open is closed.
            device_.Close();
            // A new session may reuse sequence numbers, so an old answer must not match. Finish
            // then stores the SYNCHRONIZE answer itself, and a resend of it doesn't close the
            // device again.
            last_.valid = false;
            Reply r;
            // The fault changes only the reported number; the engine goes on working with
            // revision_.
            AppendBE32(r.data, options_.faults.syncRevision ? options_.faults.syncRevision : revision_);
            return r;
        }
        case kCmdPing: {
            Reply r{0, data};
            if (options_.faults.badPing && !r.data.empty())
                r.data.back() ^= 0xFF;
            return r;
        }
        case kCmdReadDeviceInfo: {
            if (data.size() < 4)
                return MalformedRequest();
            const uint32_t type = ReadBE32(data.data());
            Reply r;
            AppendBE32(r.data, type);
            if (type == kInfoFirmwareVersion) {
                // The extra byte becomes a terminating zero: the 11 characters of the default
                // version take 12 bytes.
                AppendField(r.data, options_.firmwareVersion, options_.firmwareVersion.size() + 1);
            } else if (type == kInfoProductInformation) {
                AppendField(r.data, "Quillon Instruments", 64);
                AppendField(r.data, "Q4", 32);
                AppendField(r.data, "Q4-SIM", 32);
                AppendField(r.data, options_.serialNumber, 32);
                AppendField(r.data, "Q4SIM-HW1", 32);
                AppendBE32(r.data, options_.deviceType);
            } else {
                return ErrorReply(kErrDeviceInfoInvalid);
            }
            return r;
        }
        default:
            if (command >= kCmdPassThruOpen && command <= kCmdPassThruIoctl)
                return device_.Handle(command, data, revision_);
            return ErrorReply(kErrInvalidCommand);
    }
}

void DeviceEngine::Poll() {
    const uint64_t now = clock_.NowUs();
    scheduler_.RunUntil(now);
    for (;;) {
        if (inFlight_) {
            std::optional<Reply> reply = inFlight_->work->Poll(now);
            if (reply) {
                // The work is moved out and the slot emptied before Finish, since Finish may fill
                // inFlight_ again with a delayed reply.
                InFlight done = std::move(*inFlight_);
                inFlight_.reset();
                Finish(done.request, std::move(*reply), !done.delayed);
                continue;
            }
            // A late poll sends one status, not one for each missed interval: due at 300 ms but
            // polled at 950 ms, it sends one and sets the next for 1200 ms.
            if (revision_ >= 4 && inFlight_->work->ReportsProgress() && now >= inFlight_->nextStatusUs) {
                SendPendingStatus(*inFlight_);
                while (inFlight_->nextStatusUs <= now) inFlight_->nextStatusUs += kPendingStatusIntervalUs;
            }
            break;
        }
        if (waiting_.empty())
            break;
        CommandPacket next = std::move(waiting_.front());
        waiting_.pop_front();
        // The loop continues so that a command left pending here is polled at once, and one that
        // has answered makes room for the next.
        Execute(next);
    }
    if (options_.hostMessageIntervalMs && !options_.hostMessage.empty() && now >= nextHostMessageUs_) {
        // A four-byte type followed by the text, without a terminating zero.
        std::vector<uint8_t> data(4 + options_.hostMessage.size());
        WriteBE32(data.data(), kHostMessageText);
        std::copy(options_.hostMessage.begin(), options_.hostMessage.end(), data.begin() + 4);
        SendOutOfBand(kCmdHostMessage, data);
        while (nextHostMessageUs_ <= now)
            nextHostMessageUs_ += uint64_t(options_.hostMessageIntervalMs) * 1000;
    }
    for (size_t i = 0; i < nextScheduledUs_.size(); ++i) {
        if (now < nextScheduledUs_[i])
            continue;
        const ScheduledPacket& p = options_.scheduledPackets[i];
        SendOutOfBand(p.command, p.data);
        while (nextScheduledUs_[i] <= now) nextScheduledUs_[i] += uint64_t(p.intervalMs) * 1000;
    }
}

// Pending work can only be polled, so the wait drops from 100 ms to 1 ms while a command is in
// flight. Overdue times are raised to now, so the result never lies in the past.
uint64_t DeviceEngine::NextWakeUs() const {
    const uint64_t now = clock_.NowUs();
    uint64_t wake = now + (inFlight_ ? kBusyPollGapUs : kMaxPollGapUs);
    if (auto next = scheduler_.NextEventTime())
        wake = std::min(wake, std::max(*next, now));
    if (options_.hostMessageIntervalMs && !options_.hostMessage.empty())
        wake = std::min(wake, std::max(nextHostMessageUs_, now));
    for (uint64_t due : nextScheduledUs_) wake = std::min(wake, std::max(due, now));
    return wake;
}

// The agreed revision and the timers for host messages and scheduled packets carry over to the new
// host.
void DeviceEngine::ResetSession() {
    queue_.Clear();
    inFlight_.reset();
    waiting_.clear();
    last_.valid = false;
    device_.Close();
}

// Not being an answer, the packet is exempt from dropResponse, but the other faults in Emit still
// apply.
void DeviceEngine::SendOutOfBand(uint16_t command, const std::vector<uint8_t>& data) {
    Emit(0, command, data, false);
}

void DeviceEngine::SendPendingStatus(const InFlight& flight) {
    const uint64_t now = clock_.NowUs();
    std::vector<uint8_t> data;
    AppendBE32(data, options_.pendingFormat);
    AppendBE16(data, flight.request.SequenceNumber);
    AppendBE16(data, flight.request.Command);
    AppendBE32(data, 0);
    // Format 2 adds progress scaled to 0..4095 and the remaining time. An answer held back 1000 ms
    // reports 1228 and 700 ms when polled at 300 ms.
    if (options_.pendingFormat == 2) {
        const double done = std::min(1.0, std::max(0.0, flight.work->Progress(now)));
        AppendBE16(data, uint16_t(done * 4095));
        AppendBE32(data, flight.work->RemainingMs(now));
    }
    Emit(flight.request.SequenceNumber, kStatusResponsePending, data, false);
}

void DeviceEngine::Emit(uint16_t sequence, uint16_t command, const std::vector<uint8_t>& data,
                        bool isAnswer) {
    const FaultOptions& f = faults_.options();
    // Dropped answers don't count towards silentAfter, while statuses and out-of-band packets do.
    if (f.silentAfter && packetsSent_ >= f.silentAfter)
        return;
    if (isAnswer && faults_.Roll(f.dropResponse)) {
        Log("drop  ", sequence, command, data);
        return;
    }
    ++packetsSent_;
    std::vector<uint8_t> bytes;
    // The unknown-length form is also the fallback when the normal encoder refuses the packet.
    const bool unknownLength =
        faults_.Roll(f.unknownLength) ||
        !EncodeCommandPacket(command, sequence, data.data(), data.size(), bytes, kDeviceToHost);
    if (unknownLength) {
        bytes.clear();
        EncodeUnknownLengthCommandPacket(command, sequence, data.data(), data.size(), bytes);
    }
    // Damage is done before junk is inserted, because the offsets count from the start of the
    // packet. The added 1 keeps a draw of 0 from leaving the byte unchanged.
    if (faults_.Roll(f.corruptCrc)) {
        const size_t first = unknownLength ? bytes.size() - 2 : kPacketHeaderSize;
        bytes[first + faults_.Below(bytes.size() - first)] ^= uint8_t(1 + faults_.Below(255));
    }
    if (faults_.Roll(f.junkBefore)) {
        const std::vector<uint8_t> junk = faults_.Junk();
        bytes.insert(bytes.begin(), junk.begin(), junk.end());
    }
    Log("device", sequence, command, data);
    if (!output_)
        return;
    if (faults_.Roll(f.splitWrites)) {
        const auto pieces = faults_.Split(bytes);
        // Only the last piece is flagged, so a datagram transport can join the pieces into one
        // packet.
        for (size_t i = 0; i < pieces.size(); ++i)
            output_(pieces[i].data(), pieces[i].size(), i + 1 == pieces.size());
    } else {
        output_(bytes.data(), bytes.size(), true);
    }
}

void DeviceEngine::Log(const char* direction, uint16_t sequence, uint16_t command,
                       const std::vector<uint8_t>& data) {
    if (!log_)
        return;
    std::string line = Format("%s seq 0x%04X cmd 0x%04X %-28s %5zu bytes:", direction, sequence, command,
                              GetCommandName(command), data.size());
    // The line gives the full data size but shows at most 48 bytes.
    for (size_t i = 0; i < data.size() && i < kLoggedDataBytes; ++i) line += Format(" %02X", data[i]);
    if (data.size() > kLoggedDataBytes)
        line += " ...";
    log_(line);
}

}  // namespace qlq::sim
