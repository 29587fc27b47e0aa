/*
 * Turns each call of a test into an encoded request, hands it to the engine and finds the answer
 * among the bytes written back. Those bytes collect in bytes_; Drain cuts them into packets and
 * Await picks one by sequence number, moving the clock and polling the engine between tries.
 * Synchronize has to come before Read, because the agreed revision_ decides the form of the
 * request and of its answer. Connect needs an open device, which Open provides.
 */
#pragma once
// A host written for the tests: it speaks the byte protocol to an in-process DeviceEngine on a
// manual clock, so every wait is simulated time and every byte can be checked.
#include <cstdint>
#include <optional>
#include <vector>

#include "device/packet.h"
#include "foundation/byte_order.h"
#include "q4sim/foundation/sim_clock.h"
#include "q4sim/foundation/sim_msg.h"
#include "q4sim/protocol/device_engine.h"
#include "q4sim/protocol/wire_message.h"
#include "qlq432/j2534.h"

namespace qlq::sim::test {

// Each value becomes four bytes, highest first: {1, 0x3001} gives 00 00 00 01 00 00 30 01.
inline std::vector<uint8_t> BE32s(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> out;
    for (uint32_t v : values) AppendBE32(out, v);
    return out;
}

inline SimMsg Msg(uint32_t protocol, std::vector<uint8_t> data, uint32_t txFlags = 0) {
    SimMsg m;
    m.ProtocolID = protocol;
    m.TxFlags = txFlags;
    m.data = std::move(data);
    return m;
}

// The identifier takes the first four data bytes of a message: 0x7E8 gives 00 00 07 E8.
inline std::vector<uint8_t> CanId(uint32_t id) {
    return BE32s({id});
}

inline std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct ReadResult {
    // Stays at this value when no usable answer came, which keeps that case apart from status 0.
    uint32_t status = 0xFFFFFFFF;
    std::vector<SimMsg> msgs;
};

class SimHost {
  public:
    // The output callback keeps this, so a SimHost has to stay where it was built and must not be
    // moved.
    explicit SimHost(DeviceOptions options = DeviceOptions{}) : options_(std::move(options)) {
        engine_.reset(new DeviceEngine(options_, clock_));
        engine_->SetOutput([this](const uint8_t* b, size_t n, bool) {
            bytes_.insert(bytes_.end(), b, b + n);
            ++writes_;
        });
    }

    DeviceEngine& engine() { return *engine_; }
    ManualClock& clock() { return clock_; }
    uint32_t revision() const { return revision_; }

    void SendRaw(const std::vector<uint8_t>& bytes) { engine_->Receive(bytes.data(), bytes.size()); }
    uint16_t Send(uint16_t command, const std::vector<uint8_t>& data, uint16_t sequence) {
        std::vector<uint8_t> packet;
        EncodeCommandPacket(command, sequence, data.data(), data.size(), packet);
        SendRaw(packet);
        return sequence;
    }
    // Runs from 1 to 0x7FFF and then back to 1. 0 is left out because discovery, synchronisation
    // and unrequested packets use it, and the top bit because Await masks it off.
    uint16_t NextSequence() {
        const uint16_t s = next_;
        next_ = next_ == 0x7FFF ? 1 : next_ + 1;
        return s;
    }

    // Every packet the device sent since the last call, in order.
    std::vector<CommandPacket> Drain() {
        std::vector<CommandPacket> out;
        for (;;) {
            const size_t junk = CountBytesBeforeStartOfFrame(bytes_.data(), bytes_.size());
            junkSeen_ += junk;
            bytes_.erase(bytes_.begin(), bytes_.begin() + junk);
            // Zero means that the packet isn't complete yet. Its bytes stay in bytes_ and are
            // tried again at the next call.
            const size_t n = CompletePacketSize(bytes_.data(), bytes_.size());
            if (n == 0)
                break;
            CommandPacket p;
            PacketDecodeNotes notes;
            DecodeCommandPacket(bytes_.data(), bytes_.size(), p, notes);
            // Removed before the checksum is judged; otherwise the continue below would meet the
            // same bad packet forever.
            bytes_.erase(bytes_.begin(), bytes_.begin() + n);
            if (!notes.ChecksumMatches(p)) {
                ++badCrcSeen_;
                continue;
            }
            if (notes.unknownLength)
                ++unknownLengthSeen_;
            if (p.Command == kStatusResponsePending)
                ++pendingSeen_;
            out.push_back(std::move(p));
        }
        return out;
    }

    // Goes in steps of 1 ms with a poll after each, so that the engine meets its deadlines one by
    // one. A single jump would give it one poll for the whole time.
    void AdvanceMs(uint64_t ms) {
        for (uint64_t i = 0; i < ms; ++i) {
            clock_.AdvanceMs(1);
            engine_->Poll();
        }
    }

    // Sends a request and waits up to waitMs of simulated time for the answer with its sequence
    // number (response-pending statuses are counted, not returned).
    std::optional<CommandPacket> Call(uint16_t command, const std::vector<uint8_t>& data,
                                      uint32_t waitMs = 1000) {
        const uint16_t sequence = command == kCmdDiscover || command == kCmdSynchronize ? 0 : NextSequence();
        Send(command, data, sequence);
        return Await(sequence, waitMs);
    }
    std::optional<CommandPacket> Await(uint16_t sequence, uint32_t waitMs) {
        // Looks before it advances, so an answer that is already there costs no simulated time and
        // a waitMs of 0 still gets one try.
        for (uint32_t t = 0;; ++t) {
            // Packets that don't match are dropped, and so are those behind the match in the same
            // batch. A test that wants them has to call Drain itself.
            for (CommandPacket& p : Drain()) {
                if ((p.SequenceNumber & 0x7FFF) == sequence && p.Command != kStatusResponsePending) {
                    // Host messages carry sequence number 0, like the answers to discovery and
                    // synchronisation, and would be mistaken for them.
                    if (p.Command == kCmdHostMessage)
                        continue;
                    return p;
                }
            }
            if (t >= waitMs)
                return std::nullopt;
            AdvanceMs(1);
        }
    }

    // A J2534 status answer: the status, and the packet for further fields.
    uint32_t CallStatus(uint16_t command, const std::vector<uint8_t>& data, CommandPacket* out = nullptr,
                        uint32_t waitMs = 1000) {
        auto p = Call(command, data, waitMs);
        // No answer, an error code in place of the command and data too short for a status all end
        // up as 0xFFFFFFFF; out is then left untouched. Any real status, including a failure,
        // fills it.
        if (!p || p->Command != command || p->Data.size() < 4)
            return 0xFFFFFFFF;
        if (out)
            *out = *p;
        return ReadBE32(p->Data.data());
    }

    void Synchronize(uint32_t hostRevision = 4) {
        auto p = Call(kCmdSynchronize, BE32s({hostRevision}));
        revision_ = p ? ReadBE32(p->Data.data()) : 0;
    }
    void Open() {
        Synchronize();
        CallStatus(kCmdPassThruOpen, {});
    }
    // Returns the channel id that follows the status, or 0 if the device refused. The reason is
    // available only through status.
    uint32_t Connect(uint32_t protocol, uint32_t flags, uint32_t baud, uint32_t* status = nullptr) {
        CommandPacket p;
        const uint32_t s = CallStatus(kCmdPassThruConnect, BE32s({kSimDeviceId, protocol, flags, baud}), &p);
        if (status)
            *status = s;
        return s == 0 ? ReadBE32(p.Data.data() + 4) : 0;
    }
    // The messages go in the order mask, pattern, flow control, the last only if given. filterId
    // is written on success alone.
    uint32_t StartFilter(uint32_t channel, uint32_t type, const SimMsg& mask, const SimMsg& pattern,
                         const SimMsg* flowControl = nullptr, uint32_t* filterId = nullptr) {
        std::vector<uint8_t> data = BE32s({channel, type});
        EncodeWireMessage(mask, 0, data);
        EncodeWireMessage(pattern, 0, data);
        if (flowControl)
            EncodeWireMessage(*flowControl, 0, data);
        CommandPacket p;
        const uint32_t s = CallStatus(kCmdPassThruStartMsgFilter, data, &p);
        if (s == 0 && filterId)
            *filterId = ReadBE32(p.Data.data() + 4);
        return s;
    }
    // The flow-control filter an OBD tester sets for the ECU at 0x7E8.
    uint32_t StartEcuFlowControl(uint32_t channel, uint32_t fcTxFlags = 0) {
        // The mask compares all 32 bits, so only 0x7E8 passes, and flow control goes to 0x7E0.
        // fcTxFlags is set on the flow-control message alone.
        const SimMsg fc = Msg(ISO15765, CanId(0x7E0), fcTxFlags);
        return StartFilter(channel, FLOW_CONTROL_FILTER, Msg(ISO15765, CanId(0xFFFFFFFF)),
                           Msg(ISO15765, CanId(0x7E8)), &fc);
    }
    uint32_t SetConfig(uint32_t channel, uint32_t parameter, uint32_t value) {
        return CallStatus(kCmdPassThruIoctl, BE32s({channel, SET_CONFIG, 1, parameter, value}));
    }
    // Status and the count of messages written.
    std::pair<uint32_t, uint32_t> Write(uint32_t channel, const std::vector<SimMsg>& msgs, uint32_t timeoutMs,
                                        uint32_t flags, uint32_t waitMs = 2000) {
        std::vector<uint8_t> data = BE32s({channel, uint32_t(msgs.size()), timeoutMs, flags});
        for (const SimMsg& m : msgs) EncodeWireMessage(m, 0, data);
        CommandPacket p;
        const uint32_t s = CallStatus(kCmdPassThruWriteMsgs, data, &p, waitMs);
        // The count is read for failures too, so a test can see how many messages were taken
        // before the error. It is 0 when there was no status.
        return {s, s == 0xFFFFFFFF ? 0 : ReadBE32(p.Data.data() + 4)};
    }
    ReadResult Read(uint32_t channel, uint32_t count, uint32_t timeoutMs) {
        std::vector<uint8_t> data = BE32s({channel, count, timeoutMs, 0});
        if (revision_ >= 3)
            data.push_back(0x01);
        // Waits 500 ms longer than the device is asked to, so that its own timeout answer arrives
        // before the host gives up.
        auto p = Call(kCmdPassThruReadMsgs, data, timeoutMs + 500);
        ReadResult r;
        if (!p || p->Command != kCmdPassThruReadMsgs)
            return r;
        ParseRead(p->Data, r);
        return r;
    }
    // Reads until `count` messages arrived or waitMs passed.
    std::vector<SimMsg> ReadAll(uint32_t channel, size_t count, uint32_t waitMs) {
        std::vector<SimMsg> all;
        for (uint32_t t = 0; all.size() < count && t <= waitMs; t += 10) {
            // Asks only for what is missing, so the result never exceeds count. The timeout is 0
            // and time moves between the reads: a waitMs of 30 allows reads at 0, 10, 20 and 30.
            ReadResult r = Read(channel, uint32_t(count - all.size()), 0);
            all.insert(all.end(), r.msgs.begin(), r.msgs.end());
            if (all.size() < count)
                AdvanceMs(10);
        }
        return all;
    }

    void ParseRead(const std::vector<uint8_t>& d, ReadResult& r) const {
        size_t pos = 0;
        // Type 1 lists messages up to a 0xFF byte and puts the status behind it. Type 0, and every
        // answer below revision 3, starts with the status and a count.
        const uint8_t type = revision_ >= 3 ? d[pos++] : 0;
        if (type == 1) {
            while (pos < d.size() && d[pos] != 0xFF) {
                SimMsg m;
                // The messages decoded so far are kept, but the status stays 0xFFFFFFFF because in
                // this form it comes last.
                if (DecodeWireMessage(d.data(), d.size(), pos, m) != WireDecode::kOk)
                    return;
                r.msgs.push_back(std::move(m));
            }
            r.status = ReadBE32(d.data() + pos + 1);
            return;
        }
        r.status = ReadBE32(d.data() + pos);
        const uint32_t n = ReadBE32(d.data() + pos + 4);
        // Skips status and count, four bytes each: the messages start at 8, or at 9 with a type
        // byte in front.
        pos += 8;
        for (uint32_t i = 0; i < n; ++i) {
            SimMsg m;
            if (DecodeWireMessage(d.data(), d.size(), pos, m) != WireDecode::kOk)
                return;
            r.msgs.push_back(std::move(m));
        }
    }

    // These counters add up over the life of the host; Drain and the output callback raise them
    // and nothing resets them.
    size_t junkSeen_ = 0;
    size_t badCrcSeen_ = 0;
    size_t unknownLengthSeen_ = 0;
    size_t pendingSeen_ = 0;
    size_t writes_ = 0;

  private:
    DeviceOptions options_;
    ManualClock clock_;
    // Declared after clock_, which it is built with, so that it is destroyed first.
    std::unique_ptr<DeviceEngine> engine_;
    std::vector<uint8_t> bytes_;
    uint16_t next_ = 1;
    // Until Synchronize runs, Read uses the old form without the extra byte.
    uint32_t revision_ = 1;
};

}  // namespace qlq::sim::test
