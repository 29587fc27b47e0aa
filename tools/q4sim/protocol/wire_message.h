#pragma once
// The device's side of the flattened message form: it reads every flatten type (0..7) the host may
// send and writes the receive types 0, 2, 4, 6 and 7.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "q4sim/foundation/sim_msg.h"

namespace qlq::sim {

enum class WireDecode { kOk, kTruncated, kUnsupportedType, kTooLarge };

// Reads the flattened message at data[pos] and moves pos past it (only on kOk).
WireDecode DecodeWireMessage(const uint8_t* data, size_t size, size_t& pos, SimMsg& msg);

bool IsOutputFlattenType(uint32_t type);

// Appends msg in `type` (0, 2, 4, 6 or 7). A narrow fixed type (4, 6) that cannot hold one of the
// message's values is widened (4 to 6 to 2) rather than cut, so the host never gets altered data.
void EncodeWireMessage(const SimMsg& msg, uint8_t type, std::vector<uint8_t>& out);

}  // namespace qlq::sim
