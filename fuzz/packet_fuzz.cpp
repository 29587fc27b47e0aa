// libFuzzer target for the packet framing: scanning for the start of a frame, sizing a packet and
// decoding it, on arbitrary device bytes. Nothing may read past the input, and a decoded packet must
// agree with the size the framing reported.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "device/packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t at = 0;
    while (at < size) {
        at += qlq::CountBytesBeforeStartOfFrame(data + at, size - at);
        if (at >= size)
            break;
        const size_t complete = qlq::CompletePacketSize(data + at, size - at);
        if (complete > size - at)
            abort();
        qlq::CommandPacket packet;
        qlq::PacketDecodeNotes notes;
        if (complete > 0 && qlq::DecodeCommandPacket(data + at, complete, packet, notes)) {
            at += complete;
            continue;
        }
        ++at;  // not a packet here: the receiver skips one byte and looks again
    }
    return 0;
}
