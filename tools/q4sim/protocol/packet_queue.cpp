#include "q4sim/protocol/packet_queue.h"

namespace qlq::sim {
namespace {

constexpr uint64_t kStaleFragmentUs = 2000000;

}  // namespace

void PacketQueue::Append(const uint8_t* bytes, size_t size, uint64_t nowUs) {
    // A fragment nobody completed within the time limit is dropped before new bytes can extend it.
    if (!bytes_.empty() && nowUs - lastAppendUs_ > kStaleFragmentUs)
        bytes_.clear();
    bytes_.insert(bytes_.end(), bytes, bytes + size);
    lastAppendUs_ = nowUs;
}

bool PacketQueue::Next(CommandPacket& packet, bool& checksumOk) {
    for (;;) {
        const size_t junk = CountBytesBeforeStartOfFrame(bytes_.data(), bytes_.size());
        bytes_.erase(bytes_.begin(), bytes_.begin() + junk);
        if (bytes_.size() < 2 || bytes_[0] != 0xA5)
            return false;
        const size_t complete = CompletePacketSize(bytes_.data(), bytes_.size());
        if (complete == 0) {
            // An unknown-length packet that never ends: give up on its start of frame.
            if (bytes_.size() > kMaxPacketSize) {
                bytes_.erase(bytes_.begin(), bytes_.begin() + 2);
                continue;
            }
            return false;
        }
        PacketDecodeNotes notes;
        const bool decoded = DecodeCommandPacket(bytes_.data(), bytes_.size(), packet, notes);
        bytes_.erase(bytes_.begin(), bytes_.begin() + complete);
        if (!decoded)
            continue;
        checksumOk = notes.ChecksumMatches(packet);
        return true;
    }
}

}  // namespace qlq::sim
