#include "q4sim/vehicle/bus.h"

#include <algorithm>

namespace qlq::sim {

void Bus::Attach(BusNode* node) {
    if (std::find(nodes_.begin(), nodes_.end(), node) == nodes_.end())
        nodes_.push_back(node);
}

void Bus::Detach(BusNode* node) {
    nodes_.erase(std::remove(nodes_.begin(), nodes_.end(), node), nodes_.end());
}

uint64_t Bus::FrameDurationUs(const BusFrame& frame) const {
    if (!timing_ || bitRate_ == 0)
        return 0;
    uint64_t bits = 0;
    const uint64_t n = frame.bytes.size();
    switch (kind_) {
        case BusKind::kCan: {
            const uint64_t dlc = n > 4 ? n - 4 : 0;
            const uint64_t overhead = frame.extendedId ? 67 : 47;
            bits = overhead + 8 * dlc + (overhead - 13 + 8 * dlc) / 5;  // with typical bit stuffing
            break;
        }
        case BusKind::kKLine:
            bits = 10 * n;
            break;  // start, 8 data, stop bit
        case BusKind::kJ1850Vpw:
        case BusKind::kJ1850Pwm:
            bits = 8 * n + 12;
            break;  // start and end of frame symbols
    }
    return bits * 1000000 / bitRate_;
}

void Bus::Transmit(const BusNode* sender, BusFrame frame, const Lifetime& owner, std::function<void()> onSent,
                   uint64_t gapUs) {
    const uint64_t start = std::max(scheduler_.Now(), busyUntil_);
    busyUntil_ = start + FrameDurationUs(frame) + (timing_ ? gapUs : 0);
    std::weak_ptr<char> senderLife = owner;
    scheduler_.At(busyUntil_, life_, [this, sender, frame = std::move(frame), senderLife, onSent]() {
        ++framesCarried_;
        const std::vector<BusNode*> nodes = nodes_;
        for (BusNode* node : nodes)
            if (std::find(nodes_.begin(), nodes_.end(), node) != nodes_.end())
                node->OnBusFrame(frame, sender);
        if (onSent && !senderLife.expired())
            onSent();
    });
}

}  // namespace qlq::sim
