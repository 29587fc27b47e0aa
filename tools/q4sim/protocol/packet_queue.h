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
    void Clear();
    size_t size() const { return bytes_.size(); }

  private:
    void DropFront(size_t count);

    std::vector<uint8_t> bytes_;
    // How far the search for the terminator of the unknown-length packet at the front got, so that
    // a packet arriving in many pieces is not searched from its start again for each piece.
    size_t scanned_ = 0;
    uint64_t lastAppendUs_ = 0;
};

}  // namespace qlq::sim
