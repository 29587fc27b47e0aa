// libFuzzer target for the simulator's packet input: arbitrary host bytes, fed in pieces, on a
// device with one channel of each kind open, must never crash or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "device/packet.h"
#include "foundation/byte_order.h"
#include "q4sim/foundation/sim_clock.h"
#include "q4sim/protocol/device_engine.h"

namespace {

void Request(qlq::sim::DeviceEngine& engine, uint16_t command, uint16_t sequence, std::vector<uint8_t> data) {
    std::vector<uint8_t> packet;
    qlq::EncodeCommandPacket(command, sequence, data.data(), data.size(), packet);
    engine.Receive(packet.data(), packet.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qlq::sim::DeviceOptions options;
    options.busTiming = false;
    qlq::sim::ManualClock clock;
    qlq::sim::DeviceEngine engine(options, clock);
    Request(engine, qlq::kCmdSynchronize, 0, {0, 0, 0, 4});
    Request(engine, qlq::kCmdPassThruOpen, 1, {});
    uint16_t sequence = 2;
    for (uint32_t protocol : {1u, 3u, 5u, 6u}) {
        std::vector<uint8_t> connect;
        for (uint32_t v : {1u, protocol, 0u, protocol >= 5 ? 500000u : 10400u}) qlq::AppendBE32(connect, v);
        Request(engine, qlq::kCmdPassThruConnect, sequence++, connect);
    }
    // The first byte of each piece says how long it is, so the fuzzer also explores splits.
    size_t at = 0;
    while (at < size) {
        const size_t piece = 1 + data[at] % 64;
        const size_t n = piece < size - at ? piece : size - at;
        engine.Receive(data + at, n);
        clock.AdvanceMs(data[at] % 7);
        engine.Poll();
        at += n;
    }
    return 0;
}
