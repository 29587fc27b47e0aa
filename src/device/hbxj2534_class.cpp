#include "device/hbxj2534_class.h"

#include <algorithm>
#include <cstdarg>

#include "device/open_ports.h"
#include "foundation/codecs.h"

namespace qlq {

HBXJ2534Class::HBXJ2534Class(DeviceEnvironment environment)
    : m_Environment(std::move(environment)),
      m_Clock(m_Environment.clock != nullptr ? m_Environment.clock : &SystemDeviceClock()) {
    m_ReceiveQueue.OpenFifo();
    m_FilterScratch.OpenFifo();
    m_WriteScratch.OpenFifo();
    m_PeriodicScratch.OpenFifo();
    m_SendBuffer.reserve(kMaxPacketSize);
}

HBXJ2534Class::~HBXJ2534Class() {
    Reset();
}

void HBXJ2534Class::SetTraceCallback(PTraceCallback callback, void* user, uint32_t flags) {
    std::lock_guard<std::mutex> guard(m_TraceLock);
    if (callback == nullptr)
        m_Trace = PTraceSink{};
    else
        m_Trace = PTraceSink{callback, user, flags == 1 ? kTraceFlagsAll : flags};
    m_TraceOn.store(callback != nullptr, std::memory_order_release);
}

PTraceSink HBXJ2534Class::GetTrace() const {
    if (!m_TraceOn.load(std::memory_order_acquire))
        return PTraceSink{};
    std::lock_guard<std::mutex> guard(m_TraceLock);
    return m_Trace;
}

void HBXJ2534Class::Log(const char* format, ...) {
    const PTraceSink sink = GetTrace();
    if (!sink.Enabled())
        return;
    char stack[512];
    std::string spill;
    va_list args;
    va_start(args, format);
    sink.Line(FormatVInto(stack, sizeof stack, &spill, format, args));
    va_end(args);
}

void HBXJ2534Class::Reset() {
    m_DataPort.reset();
    ReleaseClaimedDataPort();
    ClearReceiveQueue();
    m_SendBuffer.clear();
    m_SendLength = 0;
    m_SequenceNumberInUse = 0;
    m_NextSequenceNumber = 1;
    m_ProtocolRevision = 1;
    m_Open = false;
    m_DeviceId = 0;
    m_Channels.clear();
    m_LastErrorText.clear();
    m_FilterScratch.Clear();
    m_WriteScratch.Clear();
    m_PeriodicScratch.Clear();
    m_OutOfBandCommands.clear();
    m_OutOfBandPackets.clear();
    UnpublishDeviceInfo();
    m_FirmwareVersion.clear();
    m_ManufacturerName.clear();
    m_ProductName.clear();
    m_ModelNumber.clear();
    m_SerialNumber.clear();
    m_HardwareId.clear();
    m_DeviceType = 0;
}

std::string HBXJ2534Class::GetDataPortIdentifier() const {
    std::string identifier;
    if (m_DataPort)
        m_DataPort->GetIdentifier(identifier);
    return identifier;
}

const ChannelRecord* HBXJ2534Class::FindChannel(uint32_t channelId) const {
    for (const ChannelRecord& channel : m_Channels) {
        if (channel.channelId == channelId)
            return &channel;
    }
    return nullptr;
}

void HBXJ2534Class::RegisterOutOfBandCommand(uint16_t command) {
    if (!IsOutOfBandCommandRegistered(command))
        m_OutOfBandCommands.push_back(command);
}

void HBXJ2534Class::UnregisterOutOfBandCommand(uint16_t command) {
    auto it = std::find(m_OutOfBandCommands.begin(), m_OutOfBandCommands.end(), command);
    if (it != m_OutOfBandCommands.end())
        m_OutOfBandCommands.erase(it);
}

void HBXJ2534Class::UnregisterAllOutOfBandCommands() {
    m_OutOfBandCommands.clear();
}

bool HBXJ2534Class::IsOutOfBandCommandRegistered(uint16_t command) const {
    return std::find(m_OutOfBandCommands.begin(), m_OutOfBandCommands.end(), command) !=
           m_OutOfBandCommands.end();
}

std::unique_ptr<CommandPacket> HBXJ2534Class::TakeOutOfBandPacket() {
    if (m_OutOfBandPackets.empty())
        return nullptr;
    std::unique_ptr<CommandPacket> packet = std::move(m_OutOfBandPackets.front());
    m_OutOfBandPackets.pop_front();
    return packet;
}

void HBXJ2534Class::DumpPassThruMsg(const PassThruMsg* msg) {
    Log("Dumping PASSTHRU_MSG:");
    if (msg == nullptr) {
        Log("PASSTHRU_MSG is NULL!");
        return;
    }
    Log("\tProtocolID: %u", msg->ProtocolID);
    Log("\tRxStatus: 0x%08X", msg->RxStatus);
    Log("\tTxFlags: 0x%08X", msg->TxFlags);
    Log("\tTimestamp: 0x%08X", msg->Timestamp);
    Log("\tDataSize: 0x%08X", msg->DataSize);
    Log("\tExtraDataIndex: 0x%08X", msg->ExtraDataIndex);
    if (!GetTrace().Enabled())
        return;
    // Never past the record's own array, whatever DataSize claims.
    const uint32_t shown = std::min(msg->DataSize, kPassThruMsgDataSize);
    std::string bytes;
    AppendHexBytes(bytes, msg->Data, shown, "", " ");
    Log("\tData: %s", bytes.c_str());
}

}  // namespace qlq
