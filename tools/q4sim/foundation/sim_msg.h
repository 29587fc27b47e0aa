#pragma once
// A J2534 message as the device holds it in its queues: the record's six fields (the library's own
// definition) and only the data bytes in use. The data vector is what counts: DataSize is the
// wire's copy of its size, set when a message is read off the wire and written from data.size()
// when one goes back.
#include <cstdint>
#include <vector>

#include "device/passthru_msg.h"

namespace qlq::sim {

struct SimMsg : PassThruMsgFields {
    std::vector<uint8_t> data;
};

}  // namespace qlq::sim
