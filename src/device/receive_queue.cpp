// The receive queue: bytes from the data port, appended at the end and consumed from the front as
// packets are recognised.
#include <algorithm>
#include <string>

#include "device/hbxj2534_class.h"
#include "foundation/byte_order.h"
#include "foundation/format.h"
#include "foundation/time_text.h"
#include "qlq432/j2534_vendor.h"

namespace qlq {
namespace {

constexpr uint32_t kDataPortReadSize = 8192;
// A fragment that has not grown for longer than this is given up: the rest of it is never coming.
constexpr uint64_t kStaleFragmentMs = 2000;
constexpr size_t kPacketLogRowBytes = 16;
// Out-of-band packets nobody asks for are not kept without end: the oldest make room for the newest.
constexpr size_t kMaxOutOfBandPackets = 1024;
// Only this much of a packet's data can ever be handed over, so only this much is kept: a device
// flooding packets of the largest size then holds about 1 MiB of the host's memory, not 64 MiB.
constexpr size_t kMaxOutOfBandDataKept = OV_OUT_OF_BAND_DATA_SIZE;

}  // namespace

uint32_t HBXJ2534Class::ReceiveQueueLength() {
    uint64_t size = 0;
    receiveQueue_.GetSize(&size);
    return static_cast<uint32_t>(size);
}

bool HBXJ2534Class::ReadIntoReceiveQueue(uint32_t timeoutMs) {
    if (!dataPort_)
        return false;
    // The port reads straight into the queue's free room: no copy between the two.
    uint8_t* room = nullptr;
    if (receiveQueue_.BeginWrite(kDataPortReadSize, &room) != PFILE_OK)
        return false;
    uint32_t received = 0;
    if (!dataPort_->ReadAndTrace(room, kDataPortReadSize, &received, timeoutMs))
        return false;
    receiveTimeDue_ = true;
    if (received > kDataPortReadSize)
        return false;
    receiveQueue_.EndWrite(received);
    return true;
}

void HBXJ2534Class::DiscardFromReceiveQueue(size_t count) {
    receiveQueue_.Discard(count);
    frontPacketScanned_ = 0;
}

void HBXJ2534Class::ClearReceiveQueue() {
    receiveQueue_.Clear();
    frontPacketScanned_ = 0;
}

bool HBXJ2534Class::IsCommandPacketInReceiveQueue() {
    uint32_t length = ReceiveQueueLength();
    const size_t junk = CountBytesBeforeStartOfFrame(receiveQueue_.GetData(), length);
    if (junk > 0) {
        Log("IsCommandPacketInReceiveQueue() Skipping %u bytes of junk data.", static_cast<uint32_t>(junk));
        DiscardFromReceiveQueue(junk);
        length -= static_cast<uint32_t>(junk);
    }
    if (length > 0 && CompletePacketSize(receiveQueue_.GetData(), length, frontPacketScanned_) != 0)
        return true;
    if (length == 0)
        return false;
    if (length > kMaxEscapedPacketSize) {
        // No packet is this long: an unknown-length packet whose terminator never came.
        Log("IsCommandPacketInReceiveQueue() %u bytes without a complete packet! Dumping receive buffer.",
            length);
        ClearReceiveQueue();
    } else {
        const uint64_t arrived = LastReceiveTime();
        if (clock_->NowMs() - arrived > kStaleFragmentMs) {
            Log("IsCommandPacketInReceiveQueue() Max receive timeout reached! Dumping receive buffer.");
            ClearReceiveQueue();
        }
    }
    return false;
}

uint64_t HBXJ2534Class::LastReceiveTime() {
    if (receiveTimeDue_) {
        lastReceiveTime_ = clock_->NowMs();
        receiveTimeDue_ = false;
    }
    return lastReceiveTime_;
}

bool HBXJ2534Class::ExtractCommandPacketFromReceiveQueue() {
    const uint32_t length = ReceiveQueueLength();
    PacketDecodeNotes notes;
    // The packet's data stays where it is: the bytes discarded below are overwritten by the next
    // read into the queue at the earliest, and a received packet is used up before that.
    if (!DecodeCommandPacketView(receiveQueue_.GetData(), length, receivedPacket_, notes, unescapedData_)) {
        // Only reached when called without a complete packet at the front; nothing to take.
        receivedPacket_ = CommandPacketView{};
        return false;
    }
    if (notes.unknownLength) {
        Log("ExtractCommandPacketFromReceiveQueue() Received command packet with unknown length. Processing "
            "escape bytes...");
    }
    for (uint8_t byte : notes.invalidEscapes) {
        Log("ExtractCommandPacketFromReceiveQueue() ERROR: Received command packet with invalid escaped byte "
            "0x%08X!",
            byte);
    }
    if (notes.invalidLength) {
        Log("ExtractCommandPacketFromReceiveQueue() ERROR: Received command packet with invalid length! CRC "
            "and/or other errors will likely follow!");
    }
    DiscardFromReceiveQueue(notes.size);
    if (GetTrace().Wants(kTracePackets))
        LogExtractedPacket(receivedPacket_);

    if (!notes.ChecksumMatches(receivedPacket_)) {
        Log("ExtractCommandPacketFromReceiveQueue() Checksum failed!");
        return false;
    }
    if (receivedPacket_.DestinationAddress != kAddressHost &&
        receivedPacket_.DestinationAddress != kAddressBroadcast) {
        Log("ExtractCommandPacketFromReceiveQueue() Wrong address!");
        return false;
    }
    Log("ExtractCommandPacketFromReceiveQueue() Success!");
    return true;
}

void HBXJ2534Class::LogExtractedPacket(const CommandPacketView& packet) {
    if (packet.Command == kCmdHostMessage && !GetTrace().Wants(kTraceHostMessagePackets)) {
        Log("ExtractCommandPacketFromReceiveQueue() Extracted HOST_MESSAGE command packet.");
        return;
    }
    Log("ExtractCommandPacketFromReceiveQueue() Extracted command packet:");
    Log("          StartOfFrame: 0x%04X", packet.StartOfFrame);
    Log("          PacketLength: 0x%04X", packet.PacketLength);
    Log("        SequenceNumber: 0x%04X", packet.SequenceNumber);
    Log("                 Flags: 0x%04X", packet.Flags);
    Log("         SourceAddress: 0x%02X", packet.SourceAddress);
    Log("    DestinationAddress: 0x%02X", packet.DestinationAddress);
    Log("               Command: 0x%04X [%s]", packet.Command, GetCommandName(packet.Command));
    Log("            DataLength: 0x%04X", static_cast<uint32_t>(packet.Data.size()));
    if (packet.Data.empty()) {
        Log("                Data[]: %s", "(none)");
    }
    for (size_t row = 0; row < packet.Data.size(); row += kPacketLogRowBytes) {
        // Built on the stack: a traced round trip allocates nothing for its dump.
        LineBuilder text;
        const size_t end = std::min(row + kPacketLogRowBytes, packet.Data.size());
        for (size_t i = row; i < end; ++i) {
            if (i > row)
                text.Append(' ');
            text.AppendHexByte(packet.Data[i]);
        }
        const std::string_view hex = text.View();
        if (row == 0) {
            Log("                Data[]: %.*s", static_cast<int>(hex.size()), hex.data());
        } else {
            Log("                        %.*s", static_cast<int>(hex.size()), hex.data());
        }
    }
    Log("              Checksum: 0x%04X", packet.Checksum);
}

void HBXJ2534Class::ProcessOutOfBandPacket(const CommandPacketView& packet) {
    Log("ProcessOutOfBandPacket() Command = 0x%04X", packet.Command);
    AddCommandPacketToOutOfBandStorageIfNeeded(packet);
    switch (packet.Command) {
        case kCmdDiscover:
        case kCmdSynchronize:
            break;
        case kCmdHostMessage:
            Log("ProcessOutOfBandPacket() Host received message.");
            HandleReceivedHostMessagePacket(packet);
            break;
        default:
            Log("ProcessOutOfBandPacket() Unhandled Out-Of-Band packet command!");
            break;
    }
}

void HBXJ2534Class::AddCommandPacketToOutOfBandStorageIfNeeded(const CommandPacketView& packet) {
    if (!IsOutOfBandCommandRegistered(packet.Command))
        return;
    if (outOfBandPackets_.size() >= kMaxOutOfBandPackets) {
        const CommandPacket& oldest = *outOfBandPackets_.front();
        Log("AddCommandPacketToOutOfBandStorageIfNeeded() Storage full (%u packets), dropped the oldest: "
            "command 0x%04X, %u data bytes!",
            static_cast<uint32_t>(kMaxOutOfBandPackets), oldest.Command,
            static_cast<uint32_t>(oldest.Data.size()));
        outOfBandPackets_.pop_front();
    }
    outOfBandPackets_.push_back(std::make_unique<CommandPacket>(packet.Stored(kMaxOutOfBandDataKept)));
    Log("AddCommandPacketToOutOfBandStorageIfNeeded() Stored packet!");
}

void HBXJ2534Class::HandleReceivedHostMessagePacket(const CommandPacketView& packet) {
    const size_t count = packet.Data.size();
    Log("HandleReceivedHostMessagePacket() DataCount = %u", static_cast<uint32_t>(count));
    if (count < 4) {
        Log("HandleReceivedHostMessagePacket() Invalid packet!");
        return;
    }
    const uint32_t type = ReadBE32(packet.Data.data());
    Log("HandleReceivedHostMessagePacket() MessageType = 0x%08X", type);
    if (type == 1) {
        ProcessHostMessageText(type, packet.Data.data() + 4, count - 4);
    } else {
        Log("HandleReceivedHostMessagePacket() Invalid or unknown message type!");
    }
}

void HBXJ2534Class::ProcessHostMessageText(uint32_t, const uint8_t* bytes, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        // A zero byte is logged and left out but does not end the text: 41 00 42 becomes "AB".
        if (bytes[i] == 0) {
            Log("ProcessHostMessageText() Received invalid ASCII text byte (0x%02X)!", bytes[i]);
        } else {
            text += static_cast<char>(bytes[i]);
        }
    }
    Log("ProcessHostMessageText() Received HOST_MESSAGE: %s", Latin1ToUtf8(text).c_str());
}

}  // namespace qlq
