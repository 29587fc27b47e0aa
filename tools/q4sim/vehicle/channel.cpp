#include "q4sim/vehicle/channel.h"

#include <algorithm>

#include "q4sim/vehicle/protocol_rules.h"
#include "qlq432/j2534.h"

namespace qlq::sim {
namespace {

constexpr size_t kCanIdSize = 4;
constexpr size_t kKeptResults = 8192;

std::vector<uint8_t> IdOf(const std::vector<uint8_t>& data) {
    return std::vector<uint8_t>(data.begin(), data.begin() + std::min(data.size(), kCanIdSize));
}

}  // namespace

Channel::Channel(uint32_t id, uint32_t protocolId, uint32_t flags, uint32_t baudRate, Bus& bus,
                 Scheduler& scheduler, const DeviceOptions& options)
    : id_(id),
      protocol_(protocolId),
      flags_(flags),
      bus_(bus),
      scheduler_(scheduler),
      options_(options),
      config_(protocolId, baudRate),
      isoTpSender_(scheduler, [this](std::vector<uint8_t> payload, std::function<void()> onSent) {
          BusFrame frame;
          frame.bytes = isoTpTxId_;
          frame.bytes.insert(frame.bytes.end(), payload.begin(), payload.end());
          if (Padded(isoTpTxFlags_))
              frame.bytes.resize(kCanIdSize + 8, 0x00);
          frame.extendedId = (isoTpTxFlags_ & CAN_29BIT_ID) != 0;
          bus_.Transmit(this, std::move(frame), life_, std::move(onSent));
      }) {
    bus_.SetBitRate(baudRate);
    bus_.Attach(this);
}

Channel::~Channel() {
    bus_.Detach(this);
}

bool Channel::Padded(uint32_t txFlags) const {
    return (txFlags & ISO15765_FRAME_PAD) != 0;
}

uint32_t Channel::CheckMessage(const SimMsg& msg) const {
    if (msg.ProtocolID != protocol_)
        return ERR_MSG_PROTOCOL_ID;
    const size_t n = msg.data.size();
    if (IsCanProtocol(protocol_)) {
        if (n < kCanIdSize)
            return ERR_INVALID_MSG;
        if (protocol_ == CAN && n > kCanIdSize + 8)
            return ERR_INVALID_MSG;
        if (protocol_ == ISO15765 && n > kCanIdSize + kIsoTpMaxLength)
            return ERR_INVALID_MSG;
        const bool extended = (msg.TxFlags & CAN_29BIT_ID) != 0;
        if (!(flags_ & CAN_ID_BOTH) && extended != ((flags_ & CAN_29BIT_ID) != 0))
            return ERR_INVALID_MSG;
        if (protocol_ == ISO15765 && n > kCanIdSize + 7 && !FlowControlFilterFor(IdOf(msg.data)))
            return ERR_NO_FLOW_CONTROL;
        return STATUS_NOERROR;
    }
    if (IsJ1850Protocol(protocol_))
        return n >= 1 && n <= 11 ? STATUS_NOERROR : ERR_INVALID_MSG;
    return n >= 1 && n <= 260 ? STATUS_NOERROR : ERR_INVALID_MSG;
}

bool Channel::Enqueue(const SimMsg& msg, uint64_t& ticket) {
    if (tx_.size() >= options_.txQueueCapacity)
        return false;
    ticket = nextTicket_++;
    tx_.push_back(Pending{msg, ticket});
    if (!transmitting_)
        scheduler_.After(0, life_, [this] { PumpTx(); });
    return true;
}

bool Channel::TicketDone(uint64_t ticket, bool& ok) const {
    auto it = results_.find(ticket);
    if (it != results_.end()) {
        ok = it->second;
        return true;
    }
    ok = true;
    return ticket < forgottenBelow_;
}

void Channel::Record(uint64_t ticket, bool ok) {
    results_[ticket] = ok;
    while (results_.size() > kKeptResults) {
        forgottenBelow_ = results_.begin()->first + 1;
        results_.erase(results_.begin());
    }
}

void Channel::PumpTx() {
    if (transmitting_ || tx_.empty())
        return;
    transmitting_ = true;
    const Pending p = tx_.front();
    tx_.pop_front();
    if (protocol_ == CAN)
        TransmitCan(p);
    else if (protocol_ == ISO15765)
        TransmitIsoTp(p);
    else
        TransmitSerial(p);
}

void Channel::TransmitCan(const Pending& p) {
    BusFrame frame{p.msg.data, (p.msg.TxFlags & CAN_29BIT_ID) != 0};
    bus_.Transmit(this, std::move(frame), life_, [this, p] { Completed(p, true); });
}

void Channel::TransmitIsoTp(const Pending& p) {
    if (p.msg.data.size() <= kCanIdSize) {
        Completed(p, false);
        return;
    }
    isoTpTxId_ = IdOf(p.msg.data);
    isoTpTxFlags_ = p.msg.TxFlags;
    const uint32_t bs = config_.Value(BS_TX);
    const uint32_t stmin = config_.Value(STMIN_TX);
    isoTpSender_.SetOverrides(bs == 0xFFFF ? -1 : int(bs), stmin == 0xFFFF ? -1 : int(stmin));
    std::vector<uint8_t> payload(p.msg.data.begin() + kCanIdSize, p.msg.data.end());
    isoTpSender_.Start(std::move(payload), [this, p](bool ok) { Completed(p, ok); });
}

void Channel::TransmitSerial(const Pending& p) {
    BusFrame frame{p.msg.data, false};
    uint64_t gapUs = 0;
    if (IsJ1850Protocol(protocol_)) {
        frame.bytes.push_back(J1850Crc(frame.bytes.data(), frame.bytes.size()));
    } else {
        if (!(flags_ & ISO9141_NO_CHECKSUM))
            frame.bytes.push_back(KLineChecksum(frame.bytes.data(), frame.bytes.size()));
        gapUs = uint64_t(config_.Value(P4_MIN)) * 1000 * (frame.bytes.size() - 1);
    }
    bus_.Transmit(
        this, std::move(frame), life_, [this, p] { Completed(p, true); }, gapUs);
}

void Channel::Completed(const Pending& p, bool ok) {
    if (ok && config_.Value(LOOPBACK)) {
        SimMsg echo = p.msg;
        echo.RxStatus = TX_MSG_TYPE | ((p.msg.TxFlags & CAN_29BIT_ID) ? CAN_29BIT_ID : 0);
        echo.TxFlags = 0;
        echo.ExtraDataIndex = uint32_t(echo.data.size());
        Deliver(std::move(echo));
    }
    Record(p.ticket, ok);
    transmitting_ = false;
    PumpTx();
}

void Channel::ClearTx() {
    for (const Pending& p : tx_) Record(p.ticket, false);
    tx_.clear();
}

void Channel::Deliver(SimMsg msg) {
    if (rx_.size() >= options_.rxQueueCapacity) {
        overflow_ = true;
        return;
    }
    msg.Timestamp = uint32_t(scheduler_.Now());
    rx_.push_back(std::move(msg));
}

std::vector<SimMsg> Channel::TakeRx(size_t max) {
    std::vector<SimMsg> out;
    while (!rx_.empty() && out.size() < max) {
        out.push_back(std::move(rx_.front()));
        rx_.pop_front();
    }
    return out;
}

bool Channel::TakeOverflow() {
    const bool was = overflow_;
    overflow_ = false;
    return was;
}

bool Channel::AcceptsIdWidth(bool extended) const {
    if (flags_ & CAN_ID_BOTH)
        return true;
    return extended == ((flags_ & CAN_29BIT_ID) != 0);
}

bool Channel::PassesPassBlock(const std::vector<uint8_t>& data, bool requirePass) const {
    bool passed = !requirePass;
    for (const MsgFilter& f : filters_) {
        if (f.type == BLOCK_FILTER && f.Matches(data))
            return false;
        if (f.type == PASS_FILTER && f.Matches(data))
            passed = true;
    }
    return passed;
}

const MsgFilter* Channel::FlowControlFilterFor(const std::vector<uint8_t>& txId) const {
    for (const MsgFilter& f : filters_)
        if (f.type == FLOW_CONTROL_FILTER && f.flowControl == txId)
            return &f;
    return nullptr;
}

void Channel::OnBusFrame(const BusFrame& frame, const BusNode* sender) {
    if (sender == this)
        return;
    if (IsCanProtocol(protocol_)) {
        if (frame.bytes.size() < kCanIdSize || !AcceptsIdWidth(frame.extendedId))
            return;
        if (protocol_ == ISO15765) {
            ReceiveIsoTp(frame);
            return;
        }
        if (!PassesPassBlock(frame.bytes, true))
            return;
        SimMsg msg;
        msg.ProtocolID = protocol_;
        msg.RxStatus = frame.extendedId ? CAN_29BIT_ID : 0;
        msg.data = frame.bytes;
        msg.ExtraDataIndex = uint32_t(msg.data.size());
        Deliver(std::move(msg));
        return;
    }
    if (BusOf(protocol_) != bus_.kind() || frame.bytes.empty())
        return;
    if (protocol_ == J1850PWM && frame.bytes.size() >= 2) {
        const uint8_t target = frame.bytes[1];
        if (target != config_.Value(NODE_ADDRESS) && !functional_.count(target))
            return;
    }
    if (!PassesPassBlock(frame.bytes, true))
        return;
    SimMsg msg;
    msg.ProtocolID = protocol_;
    msg.data = frame.bytes;
    const bool hasChecksum = !(IsKLineProtocol(protocol_) && (flags_ & ISO9141_NO_CHECKSUM));
    msg.ExtraDataIndex = uint32_t(msg.data.size() - (hasChecksum ? 1 : 0));
    Deliver(std::move(msg));
}

void Channel::ReceiveIsoTp(const BusFrame& frame) {
    const uint8_t* payload = frame.bytes.data() + kCanIdSize;
    const size_t size = frame.bytes.size() - kCanIdSize;
    const std::vector<uint8_t> canId = IdOf(frame.bytes);
    const uint32_t idStatus = frame.extendedId ? CAN_29BIT_ID : 0;
    for (const MsgFilter& f : filters_) {
        if (f.type != FLOW_CONTROL_FILTER || !f.Matches(frame.bytes))
            continue;
        if (IsFlowControlPayload(payload, size)) {
            if (isoTpSender_.Busy() && isoTpTxId_ == f.flowControl)
                isoTpSender_.OnFlowControl(payload, size);
            return;
        }
        const std::vector<uint8_t> fcId = f.flowControl;
        const bool pad = Padded(f.flowControlTxFlags);
        const bool fcExtended = (f.flowControlTxFlags & CAN_29BIT_ID) != 0;
        auto sendFlowControl = [this, fcId, pad, fcExtended](std::vector<uint8_t> fc) {
            BusFrame out;
            out.bytes = fcId;
            out.bytes.insert(out.bytes.end(), fc.begin(), fc.end());
            if (pad)
                out.bytes.resize(kCanIdSize + 8, 0x00);
            out.extendedId = fcExtended;
            bus_.Transmit(this, std::move(out), life_, nullptr);
        };
        IsoTpReceiver& rx = isoTpReceivers_[f.id];
        const auto result = rx.OnFrame(payload, size, uint8_t(config_.Value(ISO15765_BS)),
                                       uint8_t(config_.Value(ISO15765_STMIN)), sendFlowControl);
        SimMsg msg;
        msg.ProtocolID = protocol_;
        msg.RxStatus = idStatus;
        msg.data = canId;
        if (result == IsoTpReceiver::Result::kFirstFrame && options_.firstFrameIndication) {
            msg.RxStatus |= START_OF_MESSAGE;
        } else if (result == IsoTpReceiver::Result::kSingleFrame ||
                   result == IsoTpReceiver::Result::kComplete) {
            msg.data.insert(msg.data.end(), rx.message().begin(), rx.message().end());
        } else {
            return;
        }
        if (!PassesPassBlock(msg.data, false))
            return;
        msg.ExtraDataIndex = uint32_t(msg.data.size());
        Deliver(std::move(msg));
        return;
    }
    // Without a flow-control filter only unsegmented messages that a pass filter admits arrive.
    if (size >= 1 && (payload[0] >> 4) == 0 && (payload[0] & 0x0F) >= 1 && (payload[0] & 0x0F) < size &&
        PassesPassBlock(frame.bytes, true)) {
        SimMsg msg;
        msg.ProtocolID = protocol_;
        msg.RxStatus = idStatus;
        msg.data = canId;
        msg.data.insert(msg.data.end(), payload + 1, payload + 1 + (payload[0] & 0x0F));
        msg.ExtraDataIndex = uint32_t(msg.data.size());
        Deliver(std::move(msg));
    }
}

uint32_t Channel::StartFilter(uint32_t type, const SimMsg& mask, const SimMsg& pattern,
                              const SimMsg* flowControl, uint32_t& filterId) {
    if (type < PASS_FILTER || type > FLOW_CONTROL_FILTER)
        return ERR_INVALID_MSG;
    if (mask.ProtocolID != protocol_ || pattern.ProtocolID != protocol_ ||
        (flowControl && flowControl->ProtocolID != protocol_))
        return ERR_MSG_PROTOCOL_ID;
    if (mask.data.size() != pattern.data.size() || mask.data.empty() || mask.data.size() > 12)
        return ERR_INVALID_MSG;
    if (type == FLOW_CONTROL_FILTER) {
        if (protocol_ != ISO15765 || !flowControl)
            return ERR_INVALID_MSG;
        if (mask.data.size() != kCanIdSize || flowControl->data.size() != kCanIdSize)
            return ERR_INVALID_MSG;
        for (const MsgFilter& f : filters_) {
            if (f.type != FLOW_CONTROL_FILTER)
                continue;
            if (f.flowControl == flowControl->data || f.Matches(pattern.data))
                return ERR_NOT_UNIQUE;
        }
    }
    if (filters_.size() >= kMaxFiltersPerChannel)
        return ERR_EXCEEDED_LIMIT;
    MsgFilter f;
    f.id = nextFilterId_++;
    f.type = type;
    f.mask = mask.data;
    f.pattern = pattern.data;
    if (flowControl) {
        f.flowControl = flowControl->data;
        f.flowControlTxFlags = flowControl->TxFlags;
    }
    filters_.push_back(std::move(f));
    filterId = filters_.back().id;
    return STATUS_NOERROR;
}

uint32_t Channel::StopFilter(uint32_t filterId) {
    auto it =
        std::find_if(filters_.begin(), filters_.end(), [&](const MsgFilter& f) { return f.id == filterId; });
    if (it == filters_.end())
        return ERR_INVALID_FILTER_ID;
    isoTpReceivers_.erase(it->id);
    filters_.erase(it);
    return STATUS_NOERROR;
}

void Channel::ClearFilters() {
    filters_.clear();
    isoTpReceivers_.clear();
}

uint32_t Channel::StartPeriodic(const SimMsg& msg, uint32_t intervalMs, uint32_t& msgId) {
    if (intervalMs < 5 || intervalMs > 65535)
        return ERR_INVALID_TIME_INTERVAL;
    const uint32_t status = CheckMessage(msg);
    if (status != STATUS_NOERROR)
        return status;
    if (protocol_ == ISO15765 && msg.data.size() > kCanIdSize + 7)
        return ERR_INVALID_MSG;
    if (periodic_.size() >= kMaxPeriodicPerChannel)
        return ERR_EXCEEDED_LIMIT;
    msgId = nextPeriodicId_++;
    periodic_[msgId] = Periodic{msg, uint64_t(intervalMs) * 1000};
    FirePeriodic(msgId);
    return STATUS_NOERROR;
}

void Channel::FirePeriodic(uint32_t msgId) {
    auto it = periodic_.find(msgId);
    if (it == periodic_.end())
        return;
    if (tx_.size() < options_.txQueueCapacity) {
        tx_.push_back(Pending{it->second.msg, nextTicket_++});
        PumpTx();
    }
    const uint64_t interval = it->second.intervalUs;
    scheduler_.After(interval, life_, [this, msgId] { FirePeriodic(msgId); });
}

uint32_t Channel::StopPeriodic(uint32_t msgId) {
    return periodic_.erase(msgId) ? STATUS_NOERROR : ERR_INVALID_MSG_ID;
}

uint32_t Channel::SetConfig(uint32_t parameter, uint32_t value) {
    const uint32_t status = config_.Set(parameter, value);
    if (status == STATUS_NOERROR && parameter == DATA_RATE)
        bus_.SetBitRate(value);
    return status;
}

uint32_t Channel::AddFunctional(const std::vector<uint8_t>& addresses) {
    std::set<uint8_t> merged = functional_;
    merged.insert(addresses.begin(), addresses.end());
    if (merged.size() > kMaxFunctionalAddresses)
        return ERR_EXCEEDED_LIMIT;
    functional_ = std::move(merged);
    return STATUS_NOERROR;
}

void Channel::DeleteFunctional(const std::vector<uint8_t>& addresses) {
    for (uint8_t a : addresses) functional_.erase(a);
}

}  // namespace qlq::sim
