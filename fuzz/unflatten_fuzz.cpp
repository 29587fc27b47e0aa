// libFuzzer target for unflattening: messages as the device sends them in read responses, one after
// another, with the caller's data limit taken from the first input byte. A message never claims
// more bytes than it had, and the position always moves forward.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "j2534/flatten.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const uint32_t maxDataSize = data[0] & 0x80 ? qlq::kPassThruMsgDataSize : data[0] * 33u;
    qlq::PTraceSink trace;
    size_t pos = 1;
    while (pos < size) {
        qlq::PassThruMsg msg;
        size_t next = 0;
        if (!qlq::UnflattenPassThruMsgStructureFromProtocolCommand(data, size, msg, maxDataSize, pos, next,
                                                                   trace))
            break;
        if (next <= pos || next > size || msg.DataSize > maxDataSize || msg.DataSize > next - pos)
            abort();
        pos = next;
    }
    return 0;
}
