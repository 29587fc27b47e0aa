#pragma once
// What a command handler gives back to the protocol engine: an answer now, or a command that keeps
// working (a read waiting for messages, a write waiting for the bus, a slow initialisation) and is
// polled until it answers.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "device/packet.h"
#include "foundation/byte_order.h"

namespace qlq::sim {

struct Reply {
    uint16_t errorCode = 0;  // 0: a normal answer with the request's command; else the code sent instead
    std::vector<uint8_t> data;
};

inline Reply StatusReply(uint32_t status) {
    Reply r;
    AppendBE32(r.data, status);
    return r;
}

inline Reply ErrorReply(uint16_t code) {
    Reply r;
    r.errorCode = code;
    return r;
}

// The device's own answer to a malformed request: error codes instead of a J2534 status.
inline Reply MalformedRequest() {
    return ErrorReply(kErrInvalidCommandData);
}

// The one device handle PASS_THRU_OPEN gives; its J2534 side and its vendor side both check it.
constexpr uint32_t kSimDeviceId = 0x00000001;

class PendingCommand {
  public:
    virtual ~PendingCommand() = default;
    // The answer once the command is done.
    virtual std::optional<Reply> Poll(uint64_t nowUs) = 0;
    // Whether the device reports this command as still working (response pending at revision 4).
    virtual bool ReportsProgress() const { return true; }
    // Fraction done (0..1) and the expected remaining time, for the format 2 pending status.
    virtual double Progress(uint64_t) const { return 0; }
    virtual uint32_t RemainingMs(uint64_t) const { return 0; }
};

// An answer that is ready at a known time: slow initialisations and held-back answers.
class DelayedReply : public PendingCommand {
  public:
    DelayedReply(Reply reply, uint64_t startUs, uint64_t endUs)
        : reply_(std::move(reply)), start_(startUs), end_(endUs) {}
    std::optional<Reply> Poll(uint64_t now) override {
        if (now < end_)
            return std::nullopt;
        return reply_;
    }
    double Progress(uint64_t now) const override {
        return end_ > start_ ? double(std::min(now, end_) - start_) / double(end_ - start_) : 1.0;
    }
    uint32_t RemainingMs(uint64_t now) const override {
        return now >= end_ ? 0 : uint32_t((end_ - now) / 1000);
    }

  private:
    Reply reply_;
    uint64_t start_;
    uint64_t end_;
};

struct Outcome {
    std::optional<Reply> reply;
    std::unique_ptr<PendingCommand> pending;

    Outcome(Reply r) : reply(std::move(r)) {}  // NOLINT: a reply is the common outcome
    Outcome(std::unique_ptr<PendingCommand> p) : pending(std::move(p)) {}  // NOLINT
};

// Reads big-endian fields of a request; any read past the end marks the request malformed.
class RequestReader {
  public:
    explicit RequestReader(const std::vector<uint8_t>& data) : data_(data) {}
    uint32_t U32() {
        if (pos_ + 4 > data_.size()) {
            ok_ = false;
            pos_ = data_.size();
            return 0;
        }
        pos_ += 4;
        return ReadBE32(data_.data() + pos_ - 4);
    }
    uint8_t U8() {
        if (pos_ >= data_.size()) {
            ok_ = false;
            return 0;
        }
        return data_[pos_++];
    }
    bool ok() const { return ok_; }
    size_t pos() const { return pos_; }
    void set_pos(size_t p) { pos_ = p; }
    size_t left() const { return data_.size() - pos_; }
    const std::vector<uint8_t>& data() const { return data_; }

  private:
    const std::vector<uint8_t>& data_;
    size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace qlq::sim
