#pragma once
// A J2534 message filter of one channel: pass, block or ISO 15765 flow control.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "q4sim/foundation/sim_msg.h"

namespace qlq::sim {

struct MsgFilter {
    uint32_t id = 0;
    uint32_t type = 0;
    std::vector<uint8_t> mask;
    std::vector<uint8_t> pattern;
    std::vector<uint8_t> flowControl;  // identifier the device sends flow control and segments with
    uint32_t flowControlTxFlags = 0;

    // Every mask bit of the leading bytes agrees with the pattern; shorter data never matches.
    bool Matches(const uint8_t* data, size_t size) const;
    bool Matches(const std::vector<uint8_t>& data) const { return Matches(data.data(), data.size()); }
};

}  // namespace qlq::sim
