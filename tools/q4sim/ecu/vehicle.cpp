/*
 * Builds a simulated car on four buses and starts the frames it sends by itself. The constructor
 * puts an engine ECU, and on CAN also a transmission ECU, on the buses that the chosen network
 * switches on, then sets up the CAN log and the optional traffic. After that the scheduler and the
 * CAN bus call back into this code: each broadcast rearms its own timer, and each flood frame
 * sends its successor. The two K-line initialisations wake the serial ECU and hand out its key
 * bytes.
 */
#include "q4sim/ecu/vehicle.h"

#include "q4sim/vehicle/protocol_rules.h"

namespace qlq::sim {
namespace {

// SendTraffic gives every broadcast the same layout, so only the identifier and the last data byte
// tell them apart. Together they make 100 + 50 + 10 = 160 frames a second.
struct Broadcast {
    uint32_t id;
    uint64_t intervalUs;
};
// What a running car sends unasked: engine data, wheel speeds, body status.
const Broadcast kBroadcasts[] = {{0x0C9, 10000}, {0x1E5, 20000}, {0x3C1, 100000}};
// The identifier of the frames that fill the bus under --flood.
constexpr uint32_t kFloodId = 0x5A0;

}  // namespace

Vehicle::Vehicle(Scheduler& scheduler, const DeviceOptions& options)
    : scheduler_(scheduler),
      engineEcu_(EngineEcuProfile()),
      transmissionEcu_(TransmissionEcuProfile()),
      engineObd_(engine_, engineEcu_),
      transmissionObd_(engine_, transmissionEcu_),
      engineUds_(options.seed, engineEcu_),
      transmissionUds_(options.seed + 1, transmissionEcu_),
      network_(options.obdNetwork),
      can_(BusKind::kCan, scheduler, options.busTiming),
      kLine_(BusKind::kKLine, scheduler, options.busTiming),
      vpw_(BusKind::kJ1850Vpw, scheduler, options.busTiming),
      pwm_(BusKind::kJ1850Pwm, scheduler, options.busTiming) {
    // CAN gets no rate here; the three serial buses do.
    kLine_.SetBitRate(10400);
    vpw_.SetBitRate(10400);
    pwm_.SetBitRate(41600);
    // The UDS server keeps a reference to this profile, so faults set after its construction still
    // reach it. The option table limits both casted values to 0xFF, so the casts lose nothing.
    engineEcu_.refusedPid = uint8_t(options.faults.refusedPid);
    engineEcu_.stuckService = uint8_t(options.faults.stuckService);
    engineEcu_.stuckFlashBit = options.faults.stuckFlashBit;
    const auto on = [&](ObdNetwork n) { return network_ == ObdNetwork::kAll || network_ == n; };
    for (const bool extended : {false, true}) {
        if (!on(extended ? ObdNetwork::kCan29 : ObdNetwork::kCan11))
            continue;
        canEcus_.push_back(std::make_unique<CanEcu>(can_, scheduler_, engineObd_, engineUds_,
                                                    extended ? kEcuAddresses29Bit : kEcuAddresses11Bit));
        canEcus_.push_back(
            std::make_unique<CanEcu>(can_, scheduler_, transmissionObd_, transmissionUds_,
                                     extended ? kTransmissionAddresses29Bit : kTransmissionAddresses11Bit));
    }
    // One serial ECU stands for both K-line protocols; network_ later decides which initialisation
    // wakes it.
    if (on(ObdNetwork::kIso9141) || on(ObdNetwork::kIso14230))
        kLineEcu_ = std::make_unique<SerialEcu>(kLine_, scheduler_, engineObd_);
    if (on(ObdNetwork::kJ1850Vpw))
        vpwEcu_ = std::make_unique<SerialEcu>(vpw_, scheduler_, engineObd_);
    if (on(ObdNetwork::kJ1850Pwm))
        pwmEcu_ = std::make_unique<SerialEcu>(pwm_, scheduler_, engineObd_);
    // The log comes before the first broadcast and flood frames, which go out from this
    // constructor.
    if (!options.canLogPath.empty())
        canLog_ = std::make_unique<CanBusLog>(can_, scheduler_, options.canLogPath);
    if (options.traffic)
        for (size_t i = 0; i < sizeof(kBroadcasts) / sizeof(kBroadcasts[0]); ++i) SendTraffic(i);
    if (options.flood)
        SendFlood();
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
        // Stands for kJ1850Pwm and gives the function a result for any other value.
        default:
            return pwm_;
    }
}

void Vehicle::SendTraffic(size_t index) {
    const Broadcast& b = kBroadcasts[index];
    const uint64_t now = scheduler_.Now();
    // Sent in quarter revolutions, high byte first: 800 rpm becomes 3200, or 0x0C 0x80. Of the
    // frame's bytes the first four are the identifier, the other eight data; coolant is offset by
    // 40, so 90 degrees is sent as 130. trafficCounter_ is shared by all broadcasts, so one
    // identifier's counts have gaps.
    const uint16_t rpm = uint16_t(engine_.RpmAt(now) * 4);
    BusFrame frame;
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

// The next frame is queued when the last is through, so the bus is never idle, yet every other
// sender's frame waits behind one flood frame at most.
void Vehicle::SendFlood() {
    const uint32_t n = floodCounter_++;
    BusFrame frame;
    frame.bytes = {0,
                   0,
                   uint8_t(kFloodId >> 8),
                   uint8_t(kFloodId),
                   uint8_t(n >> 24),
                   uint8_t(n >> 16),
                   uint8_t(n >> 8),
                   uint8_t(n),
                   0,
                   0,
                   0,
                   0};
    can_.Transmit(nullptr, std::move(frame), life_, [this] { SendFlood(); });
}

bool Vehicle::FiveBaudInit(uint8_t address, bool iso14230, uint8_t& keyword1, uint8_t& keyword2) {
    // An ISO 14230 ECU wakes up by the fast initialisation only.
    if (address != kEcuKLineAddress || !kLineEcu_ || network_ == ObdNetwork::kIso14230)
        return false;
    // The caller's protocol picks the key bytes; on a refusal above they stay unwritten.
    keyword1 = iso14230 ? 0xEF : 0x08;
    keyword2 = iso14230 ? 0x8F : 0x08;
    kLineEcu_->SetAwake(true);
    return true;
}

bool Vehicle::FastInit(const std::vector<uint8_t>& request, std::vector<uint8_t>& response) {
    // StartCommunication: format byte, target, source, service 0x81.
    if (request.size() < 4 || request[request.size() - 1] != 0x81 || (request[0] & 0xC0) == 0)
        return false;
    // The size test above makes indices 1 and 2 valid. Both the K-line address and 0x10 are
    // accepted, yet the answer's source is 0x10 either way.
    if (request[1] != kEcuKLineAddress && request[1] != 0x10)
        return false;
    // An ISO 9141-2 ECU knows only the five-baud initialisation.
    if (!kLineEcu_ || network_ == ObdNetwork::kIso9141)
        return false;
    kLineEcu_->SetAwake(true);
    // Format 0x83 announces three data bytes: 0xC1 and the two key bytes. The request 81 10 F1 81
    // gets 83 F1 10 C1 EF 8F, then the checksum.
    response = {0x83, request[2], 0x10, 0xC1, 0xEF, 0x8F};
    response.push_back(KLineChecksum(response.data(), response.size()));
    return true;
}

}  // namespace qlq::sim
