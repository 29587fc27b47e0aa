#pragma once
// A J2534 message as the device holds it in its queues: the record's header fields and only the
// data bytes in use.
#include <cstdint>
#include <vector>

namespace qlq::sim {

constexpr uint32_t kMaxMsgDataSize = 4128;  // the PASSTHRU_MSG data array

struct SimMsg {
    uint32_t protocolId = 0;
    uint32_t rxStatus = 0;
    uint32_t txFlags = 0;
    uint32_t timestamp = 0;
    uint32_t extraDataIndex = 0;
    std::vector<uint8_t> data;
};

}  // namespace qlq::sim
