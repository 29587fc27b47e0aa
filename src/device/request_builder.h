#pragma once
// Pieces shared by the operations that assemble a request in a memory stream before sending it.
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "foundation/pfile.h"

namespace qlq {

// Appends the words big-endian with a single Write; false on a failed or short write.
bool WriteBE32Words(PFile& stream, std::initializer_list<uint32_t> words);

// The bytes the stream holds, from its first byte.
std::vector<uint8_t> BufferBytes(PFileMemoryBuffer& buffer);

// `timeout` plus the slack a response needs on top of it, held at the largest value instead of
// wrapping around for time-outs near 2^32 ms.
uint32_t ResponseTimeoutAfter(uint32_t timeout, uint32_t slack);

}  // namespace qlq
