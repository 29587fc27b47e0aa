#pragma once
// The device's receive queue: host bytes in, whole packets out, with noise skipped and a fragment
// that stays incomplete for 2 s dropped, as the host side does it.
#include <cstdint>
#include <vector>

#include "device/packet.h"

namespace qlq::sim {

class PacketQueue {
  public:
    void Append(const uint8_t* bytes, size_t size, uint64_t nowUs);
    // Takes the next complete packet off the front. False when none is complete yet.
    bool Next(CommandPacket& packet, bool& checksumOk);
    void Clear() { bytes_.clear(); }
    size_t size() const { return bytes_.size(); }

  private:
    std::vector<uint8_t> bytes_;
    uint64_t lastAppendUs_ = 0;
};

}  // namespace qlq::sim
