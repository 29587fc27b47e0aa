#include "q4sim/ecu/ecu_nodes.h"

#include "q4sim/vehicle/protocol_rules.h"

namespace qlq::sim {
namespace {

constexpr uint64_t kCanResponseDelayUs = 1000;
constexpr uint64_t kKLineResponseDelayUs = 25000;  // P2
constexpr uint64_t kJ1850ResponseDelayUs = 10000;
constexpr uint8_t kCanPadding = 0xAA;

uint32_t CanIdOf(const BusFrame& f) {
    return (uint32_t(f.bytes[0]) << 24) | (uint32_t(f.bytes[1]) << 16) | (uint32_t(f.bytes[2]) << 8) |
           f.bytes[3];
}

}  // namespace

CanEcu::CanEcu(Bus& bus, Scheduler& scheduler, ObdServer& obd, UdsServer& uds, CanEcuAddresses addresses)
    : bus_(bus),
      scheduler_(scheduler),
      obd_(obd),
      uds_(uds),
      addresses_(addresses),
      sender_(scheduler, [this](std::vector<uint8_t> p, std::function<void()> onSent) {
          TransmitPayload(std::move(p), std::move(onSent));
      }) {
    bus_.Attach(this);
}

CanEcu::~CanEcu() {
    bus_.Detach(this);
}

void CanEcu::TransmitPayload(std::vector<uint8_t> payload, std::function<void()> onSent) {
    BusFrame frame;
    const uint32_t id = addresses_.response;
    frame.bytes = {uint8_t(id >> 24), uint8_t(id >> 16), uint8_t(id >> 8), uint8_t(id)};
    frame.extendedId = addresses_.extended;
    frame.bytes.insert(frame.bytes.end(), payload.begin(), payload.end());
    frame.bytes.resize(12, kCanPadding);
    bus_.Transmit(this, std::move(frame), life_, std::move(onSent));
}

void CanEcu::OnBusFrame(const BusFrame& frame, const BusNode* sender) {
    if (sender == this || frame.extendedId != addresses_.extended || frame.bytes.size() < 5)
        return;
    const uint32_t id = CanIdOf(frame);
    const uint8_t* payload = frame.bytes.data() + 4;
    const size_t size = frame.bytes.size() - 4;
    if (id == addresses_.functional) {
        const size_t n = payload[0] & 0x0F;
        if ((payload[0] >> 4) == 0 && n >= 1 && n < size)
            Dispatch(std::vector<uint8_t>(payload + 1, payload + 1 + n), true);
        return;
    }
    if (id != addresses_.request)
        return;
    if (IsFlowControlPayload(payload, size)) {
        sender_.OnFlowControl(payload, size);
        return;
    }
    const auto result = receiver_.OnFrame(
        payload, size, 0, 0, [this](std::vector<uint8_t> fc) { TransmitPayload(std::move(fc), nullptr); });
    if (result == IsoTpReceiver::Result::kSingleFrame || result == IsoTpReceiver::Result::kComplete)
        Dispatch(receiver_.message(), false);
}

void CanEcu::Dispatch(std::vector<uint8_t> request, bool functional) {
    if (request.empty())
        return;
    if (request[0] < 0x10) {
        for (auto& a : obd_.Answer(request, scheduler_.Now(), true)) Queue(std::move(a), 0);
        return;
    }
    for (UdsAnswer& a : uds_.Answer(request, functional, scheduler_.Now()))
        Queue(std::move(a.bytes), a.delayUs);
}

void CanEcu::Queue(std::vector<uint8_t> answer, uint64_t delayUs) {
    scheduler_.After(kCanResponseDelayUs + delayUs, life_, [this, answer = std::move(answer)]() mutable {
        responses_.push_back(std::move(answer));
        SendNext();
    });
}

void CanEcu::SendNext() {
    if (sender_.Busy() || responses_.empty())
        return;
    std::vector<uint8_t> next = std::move(responses_.front());
    responses_.pop_front();
    sender_.Start(std::move(next), [this](bool) { SendNext(); });
}

SerialEcu::SerialEcu(Bus& bus, Scheduler& scheduler, ObdServer& obd)
    : bus_(bus), scheduler_(scheduler), obd_(obd) {
    bus_.Attach(this);
}

SerialEcu::~SerialEcu() {
    bus_.Detach(this);
}

void SerialEcu::OnBusFrame(const BusFrame& frame, const BusNode* sender) {
    if (sender == this)
        return;
    const std::vector<uint8_t>& b = frame.bytes;
    if (b.size() < 5)
        return;
    const size_t body = b.size() - 1;  // the checksum or CRC is last
    std::vector<uint8_t> header;
    size_t headerSize = 3;
    switch (bus_.kind()) {
        case BusKind::kKLine: {
            if (!awake_ || KLineChecksum(b.data(), body) != b[body])
                return;
            if (b[0] == 0x68 && b[1] == 0x6A) {
                header = {0x48, 0x6B, 0x10};
            } else if ((b[0] & 0xC0) == 0x80 || (b[0] & 0xC0) == 0xC0) {
                if ((b[0] & 0x3F) == 0)
                    headerSize = 4;
                if (b[1] != kEcuKLineAddress && b[1] != 0x10)
                    return;
                header = {0x80, b[2], 0x10};  // the length goes into the format byte per response
            } else {
                return;
            }
            break;
        }
        case BusKind::kJ1850Vpw:
            if (J1850Crc(b.data(), body) != b[body] || b[0] != 0x68 || b[1] != 0x6A)
                return;
            header = {0x48, 0x6B, 0x10};
            break;
        case BusKind::kJ1850Pwm:
            if (J1850Crc(b.data(), body) != b[body] || b[0] != 0x61 || b[1] != 0x6A)
                return;
            header = {0x41, 0x6B, 0x10};
            break;
        case BusKind::kCan:
            return;
    }
    if (body <= headerSize)
        return;
    const std::vector<uint8_t> request(b.begin() + headerSize, b.begin() + body);
    Respond(obd_.Answer(request, scheduler_.Now(), false), header);
}

void SerialEcu::Respond(std::vector<std::vector<uint8_t>> responses, const std::vector<uint8_t>& header) {
    uint64_t delay = bus_.kind() == BusKind::kKLine ? kKLineResponseDelayUs : kJ1850ResponseDelayUs;
    for (const auto& r : responses) {
        BusFrame frame;
        frame.bytes = header;
        if (bus_.kind() == BusKind::kKLine && (header[0] & 0xC0) == 0x80)
            frame.bytes[0] = uint8_t(0x80 | r.size());
        frame.bytes.insert(frame.bytes.end(), r.begin(), r.end());
        const uint8_t check = bus_.kind() == BusKind::kKLine
                                  ? KLineChecksum(frame.bytes.data(), frame.bytes.size())
                                  : J1850Crc(frame.bytes.data(), frame.bytes.size());
        frame.bytes.push_back(check);
        scheduler_.After(delay, life_, [this, frame] { bus_.Transmit(this, frame, life_, nullptr); });
        delay += 1;  // the bus queues them one after the other
    }
}

}  // namespace qlq::sim
