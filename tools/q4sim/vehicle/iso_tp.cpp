#include "q4sim/vehicle/iso_tp.h"

#include <algorithm>

namespace qlq::sim {

uint64_t SeparationTimeUs(uint8_t stmin) {
    if (stmin <= 0x7F)
        return uint64_t(stmin) * 1000;
    if (stmin >= 0xF1 && stmin <= 0xF9)
        return uint64_t(stmin - 0xF0) * 100;
    return 127000;  // reserved values mean the longest time
}

void IsoTpSender::Start(std::vector<uint8_t> data, std::function<void(bool)> done) {
    Cancel();
    data_ = std::move(data);
    done_ = std::move(done);
    busy_ = true;
    if (data_.size() <= 7) {
        std::vector<uint8_t> frame{uint8_t(data_.size())};
        frame.insert(frame.end(), data_.begin(), data_.end());
        std::weak_ptr<char> life = life_;
        const uint64_t gen = generation_;
        transmit_(std::move(frame), [this, life, gen] {
            if (!life.expired() && gen == generation_)
                Finish(true);
        });
        return;
    }
    const size_t n = data_.size();
    std::vector<uint8_t> frame{uint8_t(0x10 | (n >> 8)), uint8_t(n)};
    frame.insert(frame.end(), data_.begin(), data_.begin() + 6);
    offset_ = 6;
    sequence_ = 1;
    waitingForFlowControl_ = true;
    transmit_(std::move(frame), nullptr);
    ArmFlowControlTimeout();
}

void IsoTpSender::ArmFlowControlTimeout() {
    const uint64_t gen = ++generation_;
    scheduler_.After(kIsoTpFlowControlTimeoutUs, life_, [this, gen] {
        if (gen == generation_ && waitingForFlowControl_)
            Finish(false);
    });
}

void IsoTpSender::OnFlowControl(const uint8_t* payload, size_t size) {
    if (!busy_ || !waitingForFlowControl_ || !IsFlowControlPayload(payload, size))
        return;
    const uint8_t status = payload[0] & 0x0F;
    if (status == 1) {  // wait: the receiver asks for more time
        ArmFlowControlTimeout();
        return;
    }
    if (status != 0) {  // overflow or reserved: the transfer is refused
        Finish(false);
        return;
    }
    ++generation_;
    waitingForFlowControl_ = false;
    const uint8_t bs = blockSizeOverride_ >= 0 ? uint8_t(blockSizeOverride_) : payload[1];
    const uint8_t stmin = stminOverride_ >= 0 ? uint8_t(stminOverride_) : payload[2];
    blockLeft_ = bs;
    separationUs_ = SeparationTimeUs(stmin);
    SendConsecutive();
}

void IsoTpSender::SendConsecutive() {
    const size_t take = std::min<size_t>(7, data_.size() - offset_);
    std::vector<uint8_t> frame{uint8_t(0x20 | (sequence_ & 0x0F))};
    frame.insert(frame.end(), data_.begin() + offset_, data_.begin() + offset_ + take);
    offset_ += take;
    sequence_ = uint8_t((sequence_ + 1) & 0x0F);
    const bool last = offset_ >= data_.size();
    bool blockEnds = false;
    if (!last && blockLeft_ > 0 && --blockLeft_ == 0)
        blockEnds = true;
    std::weak_ptr<char> life = life_;
    const uint64_t gen = generation_;
    transmit_(std::move(frame), [this, life, gen, last, blockEnds] {
        if (life.expired() || gen != generation_)
            return;
        if (last) {
            Finish(true);
        } else if (blockEnds) {
            waitingForFlowControl_ = true;
            ArmFlowControlTimeout();
        } else {
            const uint64_t g = generation_;
            scheduler_.After(separationUs_, life_, [this, g] {
                if (g == generation_)
                    SendConsecutive();
            });
        }
    });
}

void IsoTpSender::Finish(bool ok) {
    ++generation_;
    busy_ = false;
    waitingForFlowControl_ = false;
    auto done = std::move(done_);
    done_ = nullptr;
    if (done)
        done(ok);
}

void IsoTpSender::Cancel() {
    ++generation_;
    busy_ = false;
    waitingForFlowControl_ = false;
    done_ = nullptr;
}

IsoTpReceiver::Result IsoTpReceiver::OnFrame(
    const uint8_t* payload, size_t size, uint8_t blockSize, uint8_t stmin,
    const std::function<void(std::vector<uint8_t>)>& sendFlowControl) {
    if (size == 0)
        return Result::kNone;
    const uint8_t kind = payload[0] >> 4;
    if (kind == 0) {
        const size_t n = payload[0] & 0x0F;
        if (n == 0 || n > 7 || n + 1 > size)
            return Result::kError;
        message_.assign(payload + 1, payload + 1 + n);
        active_ = false;
        return Result::kSingleFrame;
    }
    if (kind == 1) {
        if (size < 8)
            return Result::kError;
        expected_ = (size_t(payload[0] & 0x0F) << 8) | payload[1];
        if (expected_ < 8)
            return Result::kError;
        message_.assign(payload + 2, payload + 8);
        sequence_ = 1;
        inBlock_ = 0;
        active_ = true;
        sendFlowControl({0x30, blockSize, stmin});
        return Result::kFirstFrame;
    }
    if (kind == 2) {
        if (!active_)
            return Result::kNone;
        if ((payload[0] & 0x0F) != sequence_) {
            active_ = false;
            return Result::kError;
        }
        sequence_ = uint8_t((sequence_ + 1) & 0x0F);
        const size_t take = std::min(size - 1, expected_ - message_.size());
        message_.insert(message_.end(), payload + 1, payload + 1 + take);
        if (message_.size() >= expected_) {
            active_ = false;
            return Result::kComplete;
        }
        if (blockSize != 0 && ++inBlock_ == blockSize) {
            inBlock_ = 0;
            sendFlowControl({0x30, blockSize, stmin});
        }
        return Result::kConsecutive;
    }
    return Result::kNone;
}

}  // namespace qlq::sim
