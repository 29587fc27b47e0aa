#include "q4sim/protocol/packet_queue.h"

namespace qlq::sim {
namespace {

constexpr uint64_t kStaleFragmentUs = 2000000;

}  // namespace

void PacketQueue::Append(const uint8_t* bytes, size_t size, uint64_t nowUs) {
    // A fragment nobody completed within the time limit is dropped before new bytes can extend it.
    if (!bytes_.empty() && nowUs - lastAppendUs_ > kStaleFragmentUs)
        Clear();
    bytes_.insert(bytes_.end(), bytes, bytes + size);
    lastAppendUs_ = nowUs;
}

bool PacketQueue::Next(CommandPacket& packet, bool& checksumOk) {
    for (;;) {
        DropFront(CountBytesBeforeStartOfFrame(bytes_.data(), bytes_.size()));
        if (bytes_.size() < 2 || bytes_[0] != 0xA5)
            return false;
        const size_t complete = CompletePacketSize(bytes_.data(), bytes_.size(), scanned_);
        if (complete == 0) {
            // An unknown-length packet that never ends: give up on its start of frame.
            if (bytes_.size() > kMaxPacketSize) {
                DropFront(2);
                continue;
            }
            return false;
        }
        PacketDecodeNotes notes;
        const bool decoded = DecodeCommandPacket(bytes_.data(), bytes_.size(), packet, notes);
        DropFront(complete);
        if (!decoded)
            continue;
        checksumOk = notes.ChecksumMatches(packet);
        return true;
    }
}

void PacketQueue::DropFront(size_t count) {
    if (count == 0)
        return;
    bytes_.erase(bytes_.begin(), bytes_.begin() + count);
    scanned_ = 0;
}

void PacketQueue::Clear() {
    bytes_.clear();
    scanned_ = 0;
}

}  // namespace qlq::sim
