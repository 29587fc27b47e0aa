/*
 * Wires one engine model, one OBD server and one UDS server to ECU nodes on four simulated buses.
 * With traffic enabled, the constructor sends each broadcast once, and SendTraffic then keeps
 * rescheduling itself. The two K-line init methods check the address and wake the K-line ECU.
 */
#include "vehicle.h"

#include "protocol_rules.h"

namespace qlq::sim {
namespace {

// The id must fit in 16 bits, since SendTraffic writes only its low two bytes.
struct Broadcast {
    uint32_t id;
    uint64_t intervalUs;
};
// What a running car sends unasked: engine data, wheel speeds, body status.
const Broadcast kBroadcasts[] = {{0x0C9, 10000}, {0x1E5, 20000}, {0x3C1, 100000}};

}  // namespace

Vehicle::Vehicle(Scheduler& scheduler, const DeviceOptions& options)
    : scheduler_(scheduler),
      obd_(engine_),
      uds_(options.seed),
      can_(BusKind::kCan, scheduler, options.busTiming),
      kLine_(BusKind::kKLine, scheduler, options.busTiming),
      vpw_(BusKind::kJ1850Vpw, scheduler, options.busTiming),
      pwm_(BusKind::kJ1850Pwm, scheduler, options.busTiming) {
    kLine_.SetBitRate(10400);
    vpw_.SetBitRate(10400);
    pwm_.SetBitRate(41600);
    // Both CAN nodes get the same obd_ and uds_, one for each identifier length.
    canEcu_ = std::make_unique<CanEcu>(can_, scheduler_, obd_, uds_, kEcuAddresses11Bit);
    canEcu29_ = std::make_unique<CanEcu>(can_, scheduler_, obd_, uds_, kEcuAddresses29Bit);
    kLineEcu_ = std::make_unique<SerialEcu>(kLine_, scheduler_, obd_);
    vpwEcu_ = std::make_unique<SerialEcu>(vpw_, scheduler_, obd_);
    pwmEcu_ = std::make_unique<SerialEcu>(pwm_, scheduler_, obd_);
    if (options.traffic)
        for (size_t i = 0; i < sizeof(kBroadcasts) / sizeof(kBroadcasts[0]); ++i) SendTraffic(i);
}

Vehicle::~Vehicle() = default;

Bus& Vehicle::BusFor(BusKind kind) {
    switch (kind) {
        case BusKind::kCan:
            return can_;
        case BusKind::kKLine:
            return kLine_;
        case BusKind::kJ1850Vpw:
            return vpw_;
        default:
            return pwm_;
    }
}

void Vehicle::SendTraffic(size_t index) {
    const Broadcast& b = kBroadcasts[index];
    const uint64_t now = scheduler_.Now();
    const uint16_t rpm = uint16_t(engine_.RpmAt(now) * 4);
    BusFrame frame;
    // Four identifier bytes, high byte first, then eight data bytes. The engine speed is sent in
    // quarter turns: 800 rpm becomes 3200, or 0x0C 0x80. Coolant has an offset of 40, so -40
    // degrees is sent as 0. The counter is shared by all three broadcasts and wraps after 255.
    frame.bytes = {0,
                   0,
                   uint8_t(b.id >> 8),
                   uint8_t(b.id),
                   uint8_t(rpm >> 8),
                   uint8_t(rpm),
                   uint8_t(engine_.SpeedKmhAt(now)),
                   uint8_t(engine_.CoolantCAt(now) + 40),
                   trafficCounter_++,
                   0x00,
                   0x00,
                   uint8_t(index)};
    can_.Transmit(nullptr, std::move(frame), life_, nullptr);
    scheduler_.After(b.intervalUs, life_, [this, index] { SendTraffic(index); });
}

// On a wrong address the keywords are left untouched and the ECU is not woken.
bool Vehicle::FiveBaudInit(uint8_t address, bool iso14230, uint8_t& keyword1, uint8_t& keyword2) {
    if (address != kEcuKLineAddress)
        return false;
    keyword1 = iso14230 ? 0xEF : 0x08;
    keyword2 = iso14230 ? 0x8F : 0x08;
    kLineEcu_->SetAwake(true);
    return true;
}

bool Vehicle::FastInit(const std::vector<uint8_t>& request, std::vector<uint8_t>& response) {
    // StartCommunication: format byte, target, source, service 0x81.
    if (request.size() < 4 || request[request.size() - 1] != 0x81 || (request[0] & 0xC0) == 0)
        return false;
    if (request[1] != kEcuKLineAddress && request[1] != 0x10)
        return false;
    kLineEcu_->SetAwake(true);
    // 0x83 is the address flag 0x80 plus a length of 3: the service byte 0xC1 (0x81 + 0x40) and
    // two key bytes. The request's source, request[2], becomes the target. The checksum covers all
    // six bytes, so it is added last.
    response = {0x83, request[2], 0x10, 0xC1, 0xEF, 0x8F};
    response.push_back(KLineChecksum(response.data(), response.size()));
    return true;
}

}  // namespace qlq::sim
