#include "device/packet.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "foundation/byte_order.h"

namespace qlq {
namespace {

struct CodeName {
    uint16_t code;
    const char* name;
};

// A code without a row here is reported as UNKNOWN. No code appears twice, so the order of the
// rows has no effect on the lookup.
constexpr CodeName kCodeNames[] = {
    {kCmdDiscover, "DISCOVER"},
    {kCmdSynchronize, "SYNCHRONIZE"},
    {kCmdPing, "PING"},
    {kCmdHostMessage, "HOST_MESSAGE"},
    {kCmdReadDeviceInfo, "READ_DEVICE_INFO"},
    {kCmdWriteDeviceInfo, "WRITE_DEVICE_INFO"},
    {kCmdReadCalibrationData, "READ_CALIBRATION_DATA"},
    {kCmdWriteCalibrationData, "WRITE_CALIBRATION_DATA"},
    {kCmdEnterBootloaderMode, "ENTER_BOOTLOADER_MODE"},
    {kCmdExitBootloaderMode, "EXIT_BOOTLOADER_MODE"},
    {kCmdGetBootloaderMode, "GET_BOOTLOADER_MODE"},
    {kCmdBeginFirmwareReflash, "BEGIN_FIRMWARE_REFLASH"},
    {kCmdDownloadFirmwareFlashHex, "DOWNLOAD_FIRMWARE_FLASH_HEX"},
    {kCmdEndFirmwareReflash, "END_FIRMWARE_REFLASH"},
    {kCmdDeviceReboot, "DEVICE_REBOOT"},
    {kCmdDeviceTest, "DEVICE_TEST"},
    {kCmdGetPeripheralList, "GET_PERIPHERAL_LIST"},
    {kCmdSendPeripheralCommand, "SEND_PERIPHERAL_COMMAND"},
    {kCmdFleetLoggerPidValue, "FLEET_LOGGER_PID_VALUE"},
    {kCmdPassThruOpen, "PASS_THRU_OPEN"},
    {kCmdPassThruClose, "PASS_THRU_CLOSE"},
    {kCmdPassThruConnect, "PASS_THRU_CONNECT"},
    {kCmdPassThruDisconnect, "PASS_THRU_DISCONNECT"},
    {kCmdPassThruReadMsgs, "PASS_THRU_READ_MSGS"},
    {kCmdPassThruWriteMsgs, "PASS_THRU_WRITE_MSGS"},
    {kCmdPassThruStartPeriodicMsg, "PASS_THRU_START_PERIODIC_MSG"},
    {kCmdPassThruStopPeriodicMsg, "PASS_THRU_STOP_PERIODIC_MSG"},
    {kCmdPassThruStartMsgFilter, "PASS_THRU_START_MSG_FILTER"},
    {kCmdPassThruStopMsgFilter, "PASS_THRU_STOP_MSG_FILTER"},
    {kCmdPassThruSetProgrammingVoltage, "PASS_THRU_SET_PROGRAMMING_VOLTAGE"},
    {kCmdPassThruReadVersion, "PASS_THRU_READ_VERSION"},
    {kCmdPassThruGetLastError, "PASS_THRU_GET_LAST_ERROR"},
    {kCmdPassThruIoctl, "PASS_THRU_IOCTL"},
    {kErrBadCrc, "ERROR_BAD_CRC"},
    {kErrReceiveTimeout, "ERROR_RECEIVE_TIMEOUT"},
    {kErrReceiveBufferOverflow, "ERROR_RECEIVE_BUFFER_OVERFLOW"},
    {kErrSendBufferOverflow, "ERROR_SEND_BUFFER_OVERFLOW"},
    {kErrInvalidCommand, "ERROR_INVALID_COMMAND"},
    {kErrInvalidCommandData, "ERROR_INVALID_COMMAND_DATA"},
    {kErrCommandDataTooLarge, "ERROR_COMMAND_DATA_TOO_LARGE"},
    {kErrUnsupportedFlattenType, "ERROR_UNSUPPORTED_FLATTEN_TYPE"},
    {kErrPassThruMsgTooLarge, "ERROR_PASSTHRU_MSG_TOO_LARGE"},
    {kErrInvalidDataIo, "ERROR_INVALID_DATA_IO"},
    {kErrDeviceInfoInvalid, "ERROR_DEVICE_INFO_INVALID"},
    {kErrFirmwareUpgradeMismatch, "ERROR_FIRMWARE_UPGRADE_MISMATCH"},
    {kErrFirmwareUpgradeInvalidAddress, "ERROR_FIRMWARE_UPGRADE_INVALID_ADDRESS"},
    {kErrFirmwareUpgradeInvalidData, "ERROR_FIRMWARE_UPGRADE_INVALID_DATA"},
    {kErrFirmwareUpgradeBadCrc, "ERROR_FIRMWARE_UPGRADE_BAD_CRC"},
    {kErrFirmwareUpgradeSequenceFault, "ERROR_FIRMWARE_UPGRADE_SEQUENCE_FAULT"},
    {kErrInvalidSequenceNumber, "ERROR_INVALID_SEQUENCE_NUMBER"},
    {kStatusResponsePending, "STATUS_STILL_WORKING_RESPONSE_PENDING"},
    {kErrInternalFault, "ERROR_INTERNAL_FAULT"},
    {kErrHardwareFault, "ERROR_HARDWARE_FAULT"},
};

// Entry i is the CRC register after the byte i has been shifted through it from zero, which lets
// Crc16 take a whole byte per step.
std::array<uint16_t, 256> MakeCrcTable() {
    std::array<uint16_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i << 8;
        // The register is 32 bits wide, but the test looks at bit 15 alone and the cast below
        // drops whatever moved higher. For i = 1, seven shifts turn 0x0100 into 0x8000 and the
        // eighth gives 0x10000 ^ 0x1021, stored as 0x1021.
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
        table[i] = static_cast<uint16_t>(crc);
    }
    return table;
}

void WriteHeader(uint8_t* packet, uint16_t packetLength, uint16_t command, uint16_t sequenceNumber,
                 PacketAddresses addresses, uint16_t flags) {
    WriteBE16(packet, kStartOfFrame);
    WriteBE16(packet + 2, packetLength);
    WriteBE16(packet + 4, sequenceNumber);
    WriteBE16(packet + 6, flags);
    packet[8] = addresses.source;
    packet[9] = addresses.destination;
    WriteBE16(packet + 10, command);
}

// Offset of the unescaped terminator of an unknown-length packet, or 0 when the bytes do not reach it
// and its two checksum bytes yet. The search starts at `from` (where an earlier search of the same
// growing packet stopped) and leaves there where this one stopped.
size_t FindTerminator(const uint8_t* bytes, size_t size, size_t& from) {
    size_t i = std::max(from, kPacketHeaderSize);
    while (i < size) {
        if (bytes[i] == kPacketEscape) {
            i += 2;
        } else if (bytes[i] == kPacketTerminator) {
            if (i + 3 <= size)
                return i;
            break;
        } else {
            ++i;
        }
    }
    from = i;
    return 0;
}

}  // namespace

// The result points to a string literal, so it stays valid and must not be freed. A value above
// 0xFFFF matches no row.
const char* GetCommandName(uint32_t code) {
    for (const CodeName& entry : kCodeNames) {
        if (entry.code == code)
            return entry.name;
    }
    return "UNKNOWN";
}

uint16_t Crc16(const uint8_t* data, size_t length, uint16_t crc) {
    // Built on the first call and reused by later ones.
    static const std::array<uint16_t, 256> table = MakeCrcTable();
    for (size_t i = 0; i < length; ++i) {
        // The high byte of the register and the next data byte select the entry. Starting from 0,
        // the byte 0x01 selects entry 1 and leaves 0x1021.
        crc = static_cast<uint16_t>((crc << 8) ^ table[((crc >> 8) ^ data[i]) & 0xFF]);
    }
    return crc;
}

size_t FinishCommandPacket(uint8_t* packet, size_t length, uint16_t command, uint16_t sequenceNumber,
                           PacketAddresses addresses, uint16_t flags) {
    const size_t crcAt = kPacketHeaderSize + length;
    WriteHeader(packet, static_cast<uint16_t>(length + kPacketOverhead), command, sequenceNumber, addresses,
                flags);
    WriteBE16(packet + crcAt, Crc16(packet, crcAt));
    return crcAt + 2;
}

bool EncodeCommandPacket(uint16_t command, uint16_t sequenceNumber, const uint8_t* data, size_t length,
                         std::vector<uint8_t>& out, PacketAddresses addresses, uint16_t flags) {
    if (length > kMaxPacketDataLength)
        return false;
    const size_t start = out.size();
    out.resize(start + length + kPacketOverhead);
    if (length > 0)
        std::memcpy(out.data() + start + kPacketHeaderSize, data, length);
    FinishCommandPacket(out.data() + start, length, command, sequenceNumber, addresses, flags);
    return true;
}

void EncodeUnknownLengthCommandPacket(uint16_t command, uint16_t sequenceNumber, const uint8_t* data,
                                      size_t length, std::vector<uint8_t>& out, PacketAddresses addresses,
                                      uint16_t flags) {
    const size_t start = out.size();
    out.reserve(start + length + kPacketOverhead + 1);  // the common case: nothing to escape
    out.resize(start + kPacketHeaderSize);
    WriteHeader(out.data() + start, 0, command, sequenceNumber, addresses, flags);
    for (size_t i = 0; i < length; ++i) {
        if (data[i] == kPacketEscape || data[i] == kPacketTerminator)
            out.push_back(kPacketEscape);
        out.push_back(data[i]);
    }
    out.push_back(kPacketTerminator);
    AppendBE16(out, Crc16(out.data() + start, out.size() - start));
}

size_t CountBytesBeforeStartOfFrame(const uint8_t* bytes, size_t size) {
    if (size < 2)
        return 0;
    for (size_t k = 0; k + 1 < size; ++k) {
        if (bytes[k] == 0xA5 && bytes[k + 1] == 0x5A)
            return k;
    }
    // With no match, 11 22 A5 gives 2, which keeps the A5 in case 5A arrives next. The last byte
    // is kept whatever its value.
    return size - 1;
}

size_t CompletePacketSize(const uint8_t* bytes, size_t size) {
    size_t scanned = 0;
    return CompletePacketSize(bytes, size, scanned);
}

size_t CompletePacketSize(const uint8_t* bytes, size_t size, size_t& scanned) {
    if (size < kPacketOverhead)
        return 0;
    const uint16_t packetLength = ReadBE16(bytes + 2);
    if (packetLength == 0) {
        const size_t terminator = FindTerminator(bytes, size, scanned);
        return terminator == 0 ? 0 : terminator + 3;
    }
    // A length of 1..13 cannot hold a header; such a packet is taken as 14 bytes with no data.
    const size_t spanned = packetLength < kPacketOverhead ? kPacketOverhead : packetLength;
    return size >= spanned ? spanned : 0;
}

CommandPacket CommandPacketView::Stored(size_t maxData) const {
    CommandPacket stored;
    static_cast<CommandPacketHeader&>(stored) = *this;
    stored.Data.assign(Data.begin(), Data.begin() + std::min(Data.size(), maxData));
    stored.Checksum = Checksum;
    return stored;
}

bool DecodeCommandPacketView(const uint8_t* bytes, size_t size, CommandPacketView& packet,
                             PacketDecodeNotes& notes, std::vector<uint8_t>& unescaped) {
    notes = PacketDecodeNotes{};
    const size_t total = CompletePacketSize(bytes, size);
    if (total == 0)
        return false;

    packet.StartOfFrame = ReadBE16(bytes);
    packet.PacketLength = ReadBE16(bytes + 2);
    packet.SequenceNumber = ReadBE16(bytes + 4);
    packet.Flags = ReadBE16(bytes + 6);
    packet.SourceAddress = bytes[8];
    packet.DestinationAddress = bytes[9];
    packet.Command = ReadBE16(bytes + 10);
    packet.Data = ByteView();

    size_t checksumAt = kPacketHeaderSize;
    if (packet.PacketLength == 0) {
        notes.unknownLength = true;
        unescaped.clear();
        unescaped.reserve(total - kPacketOverhead - 1);  // at most this many before unescaping
        size_t i = kPacketHeaderSize;
        while (bytes[i] != kPacketTerminator) {
            uint8_t byte = bytes[i++];
            if (byte == kPacketEscape) {
                byte = bytes[i++];
                if (byte != kPacketEscape && byte != kPacketTerminator)
                    notes.invalidEscapes.push_back(byte);
            }
            unescaped.push_back(byte);
        }
        packet.Data = ByteView(unescaped);
        checksumAt = i + 1;
    } else if (packet.PacketLength >= kPacketOverhead) {
        packet.Data = ByteView(bytes + kPacketHeaderSize, packet.PacketLength - kPacketOverhead);
        checksumAt = packet.PacketLength - 2;
    } else {
        notes.invalidLength = true;
    }
    packet.Checksum = ReadBE16(bytes + checksumAt);
    notes.computedChecksum = Crc16(bytes, checksumAt);
    notes.size = checksumAt + 2;
    return true;
}

bool DecodeCommandPacket(const uint8_t* bytes, size_t size, CommandPacket& packet, PacketDecodeNotes& notes) {
    CommandPacketView view;
    // The unknown-length form unescapes straight into the packet's own data.
    if (!DecodeCommandPacketView(bytes, size, view, notes, packet.Data))
        return false;
    static_cast<CommandPacketHeader&>(packet) = view;
    if (!notes.unknownLength)
        packet.Data.assign(view.Data.begin(), view.Data.end());
    packet.Checksum = view.Checksum;
    return true;
}

}  // namespace qlq
