// libFuzzer target for the receive queue: arbitrary device bytes, arriving in pieces of the
// fuzzer's choosing, pulled through the instance's receive loop (resynchronisation on junk, packet
// extraction, out-of-band routing of the commands the input registers) until nothing is left.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "device/hbxj2534_class.h"
#include "support/fake_data_port.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    qlq::testing::FakeClock clock;
    auto port = std::make_shared<qlq::testing::FakeDataPortState>();
    port->clock = &clock;
    qlq::DeviceEnvironment environment;
    environment.clock = &clock;
    qlq::HBXJ2534Class device(environment);
    device.AttachDataPort(std::make_unique<qlq::testing::FakeDataPort>(port));
    if (input.ConsumeBool())
        device.SetTraceCallback([](void*, std::string_view) {}, nullptr, 1);
    for (int i = input.ConsumeIntegralInRange(0, 3); i > 0; --i)
        device.RegisterOutOfBandCommand(input.ConsumeIntegral<uint16_t>());
    while (input.remaining_bytes() > 0) {
        const size_t piece = input.ConsumeIntegralInRange<size_t>(1, 300);
        const uint32_t delay = input.ConsumeIntegralInRange<uint32_t>(0, 700);
        port->Queue(input.ConsumeBytes<uint8_t>(piece), delay);
    }
    // Each round consumes at least one byte or ends on a time-out, so this loop is bounded by the input.
    for (size_t round = 0; round <= size + 1; ++round) {
        if (device.ReceiveByteProtocolCommandPacket(500) == nullptr && port->pending.empty())
            break;
    }
    while (device.TakeOutOfBandPacket() != nullptr) {
    }
    return 0;
}
