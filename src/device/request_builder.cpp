#include "device/request_builder.h"

#include <limits>

#include "foundation/byte_order.h"

namespace qlq {

bool WriteBE32Words(PFile& stream, std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> bytes;
    for (uint32_t w : words) AppendBE32(bytes, w);
    uint32_t written = 0;
    const uint32_t length = static_cast<uint32_t>(bytes.size());
    return stream.Write(bytes.data(), length, &written) == PFILE_OK && written == length;
}

std::vector<uint8_t> BufferBytes(PFileMemoryBuffer& buffer) {
    uint64_t size = 0;
    if (buffer.GetSize(&size) != PFILE_OK || size == 0 || buffer.GetData() == nullptr)
        return {};
    return std::vector<uint8_t>(buffer.GetData(), buffer.GetData() + size);
}

uint32_t ResponseTimeoutAfter(uint32_t timeout, uint32_t slack) {
    const uint32_t most = std::numeric_limits<uint32_t>::max();
    return timeout > most - slack ? most : timeout + slack;
}

}  // namespace qlq
