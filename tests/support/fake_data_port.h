#pragma once
// Test doubles for device-facing code: simulated time, an in-memory data port, and a scripted peer.
//
//   FakeClock clock;                                   // starts at 1,000,000 ms
//   auto port = std::make_shared<FakeDataPortState>();
//   port->clock = &clock;                              // reads then wait in simulated time
//   Conversation peer(*port);
//   peer.expectCommand(kCmdPing).respond(pingBytes);   // answer with the request's command and sequence
//   peer.expect(exactRequestBytes).reply(rawBytes, 300);  // raw bytes, readable 300 ms after the write
//   std::unique_ptr<PDataPort> p = std::make_unique<FakeDataPort>(port);
//
// The state lives apart from the port object, so a test can still inspect what was written after
// the code under test destroyed its port (port->destroyed tells).
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dataport/data_port.h"
#include "device/device_clock.h"
#include "device/packet.h"
#include "foundation/byte_order.h"

namespace qlq::testing {

using Bytes = std::vector<uint8_t>;

// Simulated monotonic time. SleepMs advances it at once and records the pause; reads counts the
// device's NowMs calls (the fakes look at `now` itself).
class FakeClock : public DeviceClock {
  public:
    uint64_t NowMs() override {
        ++reads;
        return now;
    }
    void SleepMs(uint32_t ms) override {
        sleeps.push_back(ms);
        now += ms;
    }
    void Advance(uint64_t ms) { now += ms; }

    uint64_t now = 1000000;
    std::vector<uint32_t> sleeps;
    uint64_t reads = 0;
};

// Everything a FakeDataPort does, kept where the test can see it.
struct FakeDataPortState {
    struct Chunk {
        uint64_t availableAt;  // clock time from which a read delivers it
        Bytes bytes;
    };

    // Makes bytes readable `delayMs` after now (at once without a clock). Chunks are read in order.
    void Queue(Bytes bytes, uint32_t delayMs = 0) {
        const uint64_t now = clock != nullptr ? clock->now : 0;
        pending.push_back({now + delayMs, std::move(bytes)});
    }
    size_t PendingBytes() const {
        size_t n = 0;
        for (const Chunk& c : pending) n += c.bytes.size();
        return n;
    }

    // Configuration.
    FakeClock* clock = nullptr;  // when set, a read waits in simulated time (and advances it)
    std::string identifier = "tcp://127.0.0.1:1302";
    int failNextWrites = 0;  // the next N writes fail (nothing recorded)
    int failNextReads = 0;   // the next N reads fail at once
    // When set, the first read that finds nothing queued loses the link with this reason (the peer
    // closed the connection); from then on every read and write fails at once.
    std::string loseLinkWhenIdle;
    // Called with every successful write (the Conversation installs itself here).
    std::function<void(const Bytes&)> onWrite;
    const void* onWriteOwner = nullptr;  // who installed onWrite (so a replaced owner does not remove it)

    // Observations.
    std::deque<Chunk> pending;
    std::vector<Bytes> writes;         // every successful write, in order
    std::vector<uint64_t> writeTimes;  // clock time of each of them (0 without a clock)
    int failedWrites = 0;
    int flushes = 0;
    std::vector<uint32_t> readTimeouts;  // the time-out of every read
    bool destroyed = false;              // the last FakeDataPort on this state was destroyed
};

class FakeDataPort : public PDataPort {
  public:
    explicit FakeDataPort(std::shared_ptr<FakeDataPortState> state, uint32_t flags = 0)
        : PDataPort(flags), state_(std::move(state)) {
        state_->destroyed = false;
    }
    ~FakeDataPort() override { state_->destroyed = true; }

    int32_t GetPortType() const override { return DATAPORT_TYPE_TCP; }
    std::string GetPortName() const override { return "FAKE"; }
    std::string& GetIdentifier(std::string& identifier) const override {
        identifier = state_->identifier;
        return identifier;
    }

    bool Read(uint8_t* buffer, uint32_t capacity, uint32_t* received, uint32_t timeoutMs) override {
        FakeDataPortState& s = *state_;
        s.readTimeouts.push_back(timeoutMs);
        if (s.failNextReads > 0) {
            --s.failNextReads;
            return false;
        }
        if (LinkLost())
            return false;
        if (s.pending.empty() && !s.loseLinkWhenIdle.empty()) {
            MarkLinkLost(s.loseLinkWhenIdle.c_str());
            return false;
        }
        const uint64_t now = s.clock != nullptr ? s.clock->now : 0;
        if (s.pending.empty() || (s.clock != nullptr && s.pending.front().availableAt > now + timeoutMs)) {
            if (s.clock != nullptr)
                s.clock->Advance(timeoutMs);
            return false;
        }
        FakeDataPortState::Chunk& chunk = s.pending.front();
        if (s.clock != nullptr && chunk.availableAt > now)
            s.clock->Advance(chunk.availableAt - now);
        const uint32_t n = std::min<uint32_t>(capacity, static_cast<uint32_t>(chunk.bytes.size()));
        std::copy(chunk.bytes.begin(), chunk.bytes.begin() + n, buffer);
        chunk.bytes.erase(chunk.bytes.begin(), chunk.bytes.begin() + n);
        if (chunk.bytes.empty())
            s.pending.pop_front();
        *received = n;
        return true;
    }

    bool Write(const uint8_t* buffer, uint32_t length) override {
        FakeDataPortState& s = *state_;
        if (LinkLost()) {
            ++s.failedWrites;
            return false;
        }
        if (s.failNextWrites > 0) {
            --s.failNextWrites;
            ++s.failedWrites;
            return false;
        }
        Bytes bytes(buffer, buffer + length);
        s.writes.push_back(bytes);
        s.writeTimes.push_back(s.clock != nullptr ? s.clock->now : 0);
        if (s.onWrite)
            s.onWrite(bytes);
        return true;
    }

    // Drops what has arrived by now; bytes scheduled for later stay.
    bool Flush() override {
        FakeDataPortState& s = *state_;
        ++s.flushes;
        const uint64_t now = s.clock != nullptr ? s.clock->now : 0;
        while (!s.pending.empty() && s.pending.front().availableAt <= now) s.pending.pop_front();
        return true;
    }
    void ClosePort() override {}

  private:
    std::shared_ptr<FakeDataPortState> state_;
};

// ---- Packet helpers ----

// A packet as the device sends it (source 0x02, destination `destination`).
inline Bytes DevicePacket(uint16_t command, uint16_t sequenceNumber, const Bytes& data = {},
                          uint8_t destination = kAddressHost) {
    Bytes out;
    EncodeCommandPacket(command, sequenceNumber, data.data(), data.size(), out,
                        {kAddressDevice, destination});
    return out;
}
inline Bytes DeviceUnknownLengthPacket(uint16_t command, uint16_t sequenceNumber, const Bytes& data = {}) {
    Bytes out;
    EncodeUnknownLengthCommandPacket(command, sequenceNumber, data.data(), data.size(), out);
    return out;
}
// A packet as the host sends it (what the library must write).
inline Bytes HostPacket(uint16_t command, uint16_t sequenceNumber, const Bytes& data = {}) {
    Bytes out;
    EncodeCommandPacket(command, sequenceNumber, data.data(), data.size(), out, kHostToDevice);
    return out;
}
// A 4-byte big-endian J2534 status followed by `extra`.
inline Bytes StatusData(uint32_t status, const Bytes& extra = {}) {
    Bytes out;
    AppendBE32(out, status);
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}
inline Bytes BE32(uint32_t value) {
    Bytes out;
    AppendBE32(out, value);
    return out;
}
inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Decodes one whole written packet; an empty packet with Command 0 when the bytes are no packet.
inline CommandPacket DecodePacket(const Bytes& bytes) {
    CommandPacket packet;
    PacketDecodeNotes notes;
    if (!DecodeCommandPacket(bytes.data(), bytes.size(), packet, notes))
        return CommandPacket{};
    return packet;
}

// ---- Scripted peer ----

// A scripted device: each step expects one write (exact bytes or a predicate over the bytes) and
// queues its replies when the write arrives (a step without replies is a lost response). Writes that do not
// match the next step, or come after the script ended, are recorded in Mismatches() and answered with
// nothing.
class Conversation {
  public:
    using Predicate = std::function<bool(const Bytes& written)>;
    using ReplyMaker = std::function<Bytes(const CommandPacket& request)>;

    explicit Conversation(FakeDataPortState& port) : port_(port) {
        port.onWrite = [this](const Bytes& written) { OnWrite(written); };
        port.onWriteOwner = this;
    }
    ~Conversation() {
        if (port_.onWriteOwner != this)
            return;
        port_.onWrite = nullptr;
        port_.onWriteOwner = nullptr;
    }
    Conversation(const Conversation&) = delete;
    Conversation& operator=(const Conversation&) = delete;

    Conversation& expect(Bytes request) {
        const std::string description = "exact bytes";
        return expect([request](const Bytes& written) { return written == request; }, description);
    }
    Conversation& expect(Predicate predicate, std::string description = "predicate") {
        steps_.push_back(Step{std::move(predicate), std::move(description), {}});
        return *this;
    }
    // Any packet with this command.
    Conversation& expectCommand(uint16_t command) {
        return expect([command](const Bytes& w) { return DecodePacket(w).Command == command; },
                      std::string("command ") + GetCommandName(command));
    }
    // Any packet with this command and data.
    Conversation& expectCommand(uint16_t command, Bytes data) {
        return expect(
            [command, data](const Bytes& w) {
                const CommandPacket p = DecodePacket(w);
                return p.Command == command && p.Data == data;
            },
            std::string("command ") + GetCommandName(command) + " with data");
    }

    // A request that goes unanswered: the engine sends it `attempts` times (3 per command) in all.
    Conversation& expectUnanswered(uint16_t command, int attempts = 3) {
        for (int i = 0; i < attempts; ++i) expectCommand(command);
        return *this;
    }

    // Replies of the last step; several replies are queued in order, each `delayMs` after the write.
    Conversation& reply(Bytes bytes, uint32_t delayMs = 0) {
        return reply([bytes](const CommandPacket&) { return bytes; }, delayMs);
    }
    Conversation& reply(ReplyMaker make, uint32_t delayMs = 0) {
        steps_.back().replies.push_back({std::move(make), delayMs});
        return *this;
    }
    // The response to the request: same command and sequence number, this data.
    Conversation& respond(Bytes data, uint32_t delayMs = 0) {
        return reply(
            [data](const CommandPacket& r) { return DevicePacket(r.Command, r.SequenceNumber, data); },
            delayMs);
    }
    // An error or status code in the command field, carrying the request's sequence number.
    Conversation& respondError(uint16_t code, Bytes data = {}, uint32_t delayMs = 0) {
        return reply(
            [code, data](const CommandPacket& r) { return DevicePacket(code, r.SequenceNumber, data); },
            delayMs);
    }
    bool Finished() const { return next_ == steps_.size(); }
    size_t StepsDone() const { return next_; }
    const std::vector<std::string>& Mismatches() const { return mismatches_; }

  private:
    struct Reply {
        ReplyMaker make;
        uint32_t delayMs;
    };
    struct Step {
        Predicate match;
        std::string description;
        std::vector<Reply> replies;
    };

    void OnWrite(const Bytes& written) {
        if (next_ >= steps_.size()) {
            mismatches_.push_back("unexpected write after the script ended: command " +
                                  std::string(GetCommandName(DecodePacket(written).Command)));
            return;
        }
        const Step& step = steps_[next_];
        if (!step.match(written)) {
            mismatches_.push_back("step " + std::to_string(next_) + " expected " + step.description +
                                  ", got command " + GetCommandName(DecodePacket(written).Command));
            return;
        }
        ++next_;
        const CommandPacket request = DecodePacket(written);
        for (const Reply& r : step.replies) port_.Queue(r.make(request), r.delayMs);
    }

    FakeDataPortState& port_;
    std::vector<Step> steps_;
    size_t next_ = 0;
    std::vector<std::string> mismatches_;
};

}  // namespace qlq::testing
