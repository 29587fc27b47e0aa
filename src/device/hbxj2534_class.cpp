#include "device/hbxj2534_class.h"

#include <algorithm>
#include <cstdarg>

#include "device/open_ports.h"
#include "foundation/codecs.h"

namespace qlq {

HBXJ2534Class::HBXJ2534Class(DeviceEnvironment environment)
    : environment_(std::move(environment)),
      clock_(environment_.clock != nullptr ? environment_.clock : &SystemDeviceClock()) {
    receiveQueue_.OpenFifo();
}

HBXJ2534Class::~HBXJ2534Class() {
    Reset();
}

void HBXJ2534Class::SetTraceCallback(PTraceCallback callback, void* user, uint32_t flags) {
    std::lock_guard<PRecursiveLock> guard(traceLock_);
    if (callback == nullptr)
        trace_ = PTraceSink{};
    else
        trace_ = PTraceSink{callback, user, flags == 1 ? kTraceFlagsAll : flags};
    traceOn_.store(callback != nullptr, std::memory_order_release);
}

PTraceSink HBXJ2534Class::GetTrace() const {
    if (!traceOn_.load(std::memory_order_acquire))
        return PTraceSink{};
    std::lock_guard<PRecursiveLock> guard(traceLock_);
    return trace_;
}

void HBXJ2534Class::Log(const char* format, ...) {
    const PTraceSink sink = GetTrace();
    if (!sink.Enabled())
        return;
    va_list args;
    va_start(args, format);
    sink.WriteV(format, args);
    va_end(args);
}

void HBXJ2534Class::Reset() {
    dataPort_.reset();
    ReleaseClaimedDataPort();
    ClearReceiveQueue();
    sendLength_ = 0;
    sequenceNumberInUse_ = 0;
    nextSequenceNumber_ = 1;
    protocolRevision_ = 1;
    open_ = false;
    deviceId_ = 0;
    channels_.clear();
    lastErrorText_.clear();
    outOfBandCommands_.clear();
    outOfBandPackets_.clear();
    UnpublishDeviceInfo();
    firmwareVersion_.clear();
    manufacturerName_.clear();
    productName_.clear();
    modelNumber_.clear();
    serialNumber_.clear();
    hardwareId_.clear();
    deviceType_ = 0;
}

std::string HBXJ2534Class::GetDataPortIdentifier() const {
    std::string identifier;
    if (dataPort_)
        dataPort_->GetIdentifier(identifier);
    return identifier;
}

const ChannelRecord* HBXJ2534Class::FindChannel(uint32_t channelId) const {
    for (const ChannelRecord& channel : channels_) {
        if (channel.channelId == channelId)
            return &channel;
    }
    return nullptr;
}

void HBXJ2534Class::RegisterOutOfBandCommand(uint16_t command) {
    if (!IsOutOfBandCommandRegistered(command))
        outOfBandCommands_.push_back(command);
}

void HBXJ2534Class::UnregisterOutOfBandCommand(uint16_t command) {
    auto it = std::find(outOfBandCommands_.begin(), outOfBandCommands_.end(), command);
    if (it != outOfBandCommands_.end())
        outOfBandCommands_.erase(it);
}

void HBXJ2534Class::UnregisterAllOutOfBandCommands() {
    outOfBandCommands_.clear();
}

bool HBXJ2534Class::IsOutOfBandCommandRegistered(uint16_t command) const {
    return std::find(outOfBandCommands_.begin(), outOfBandCommands_.end(), command) !=
           outOfBandCommands_.end();
}

std::unique_ptr<CommandPacket> HBXJ2534Class::TakeOutOfBandPacket() {
    if (outOfBandPackets_.empty())
        return nullptr;
    std::unique_ptr<CommandPacket> packet = std::move(outOfBandPackets_.front());
    outOfBandPackets_.pop_front();
    return packet;
}

void HBXJ2534Class::DumpPassThruMsg(const PassThruMsg* msg) {
    Log("Dumping PASSTHRU_MSG:");
    if (msg == nullptr) {
        Log("PASSTHRU_MSG is NULL!");
        return;
    }
    DumpPassThruMsgFields(ViewOf(*msg));
}

void HBXJ2534Class::DumpPassThruMsg(const PassThruMsgView& msg) {
    Log("Dumping PASSTHRU_MSG:");
    DumpPassThruMsgFields(msg);
}

void HBXJ2534Class::DumpPassThruMsgFields(const PassThruMsgView& msg) {
    Log("\tProtocolID: %u", msg.ProtocolID);
    Log("\tRxStatus: 0x%08X", msg.RxStatus);
    Log("\tTxFlags: 0x%08X", msg.TxFlags);
    Log("\tTimestamp: 0x%08X", msg.Timestamp);
    Log("\tDataSize: 0x%08X", msg.DataSize);
    Log("\tExtraDataIndex: 0x%08X", msg.ExtraDataIndex);
    if (!GetTrace().Enabled())
        return;
    // Never past the record's own array, whatever DataSize claims.
    const uint32_t shown = std::min(msg.DataSize, kPassThruMsgDataSize);
    std::string bytes;
    AppendHexBytes(bytes, msg.Data, shown, "", " ");
    Log("\tData: %s", bytes.c_str());
}

}  // namespace qlq
