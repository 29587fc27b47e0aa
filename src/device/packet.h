#pragma once
// The command packet of the byte protocol, in both directions (host to device and device to host).
//
//   offset  width  field
//   0       2      start of frame 0xA5 0x5A
//   2       2      packet length (data length + 14; 0 = unknown length, data escaped and terminated)
//   4       2      sequence number (0 = unsequenced; 1..0x7FFF otherwise)
//   6       2      flags
//   8       1      source address
//   9       1      destination address
//   10      2      command (bit 15 set: error or status response)
//   12      n      data
//   12 + n  2      CRC-16/XMODEM over bytes 0 .. 11 + n (in the unknown-length form: through the
//                  terminator, escape bytes included)
// All integers are big-endian. The codec is pure: it owns no state and writes no trace, so the device
// instance and the simulator share it; each side applies its own address and sequence rules.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/byte_view.h"

namespace qlq {

constexpr uint16_t kStartOfFrame = 0xA55A;
constexpr size_t kPacketHeaderSize = 12;         // bytes before the data
constexpr size_t kPacketOverhead = 14;           // header + checksum; also the smallest packet
constexpr size_t kMaxPacketDataLength = 0xFFF1;  // the largest that keeps PacketLength within 16 bits
constexpr size_t kMaxPacketSize = kMaxPacketDataLength + kPacketOverhead;
constexpr uint8_t kPacketEscape = 0xEF;      // unknown-length form: the next byte is data
constexpr uint8_t kPacketTerminator = 0xEE;  // unknown-length form: end of the data
constexpr uint16_t kSequenceNumberMask = 0x7FFF;
constexpr uint16_t kCommandErrorBit = 0x8000;

constexpr uint8_t kAddressHost = 0x01;
constexpr uint8_t kAddressDevice = 0x02;
constexpr uint8_t kAddressBroadcast = 0xFF;

// Command codes. A request and its response share the code.
constexpr uint16_t kCmdDiscover = 0x0001;
constexpr uint16_t kCmdSynchronize = 0x0002;
constexpr uint16_t kCmdPing = 0x0003;
constexpr uint16_t kCmdHostMessage = 0x000A;
constexpr uint16_t kCmdReadDeviceInfo = 0x0010;
constexpr uint16_t kCmdWriteDeviceInfo = 0x0011;
constexpr uint16_t kCmdReadCalibrationData = 0x0012;
constexpr uint16_t kCmdWriteCalibrationData = 0x0013;
constexpr uint16_t kCmdEnterBootloaderMode = 0x0020;
constexpr uint16_t kCmdExitBootloaderMode = 0x0021;
constexpr uint16_t kCmdGetBootloaderMode = 0x0022;
constexpr uint16_t kCmdBeginFirmwareReflash = 0x0023;
constexpr uint16_t kCmdDownloadFirmwareFlashHex = 0x0024;
constexpr uint16_t kCmdEndFirmwareReflash = 0x0025;
constexpr uint16_t kCmdDeviceReboot = 0x0026;
constexpr uint16_t kCmdDeviceTest = 0x0027;
constexpr uint16_t kCmdGetPeripheralList = 0x0030;
constexpr uint16_t kCmdSendPeripheralCommand = 0x0031;
constexpr uint16_t kCmdFleetLoggerPidValue = 0x0040;
constexpr uint16_t kCmdPassThruOpen = 0x0050;
constexpr uint16_t kCmdPassThruClose = 0x0051;
constexpr uint16_t kCmdPassThruConnect = 0x0052;
constexpr uint16_t kCmdPassThruDisconnect = 0x0053;
constexpr uint16_t kCmdPassThruReadMsgs = 0x0054;
constexpr uint16_t kCmdPassThruWriteMsgs = 0x0055;
constexpr uint16_t kCmdPassThruStartPeriodicMsg = 0x0056;
constexpr uint16_t kCmdPassThruStopPeriodicMsg = 0x0057;
constexpr uint16_t kCmdPassThruStartMsgFilter = 0x0058;
constexpr uint16_t kCmdPassThruStopMsgFilter = 0x0059;
constexpr uint16_t kCmdPassThruSetProgrammingVoltage = 0x005A;
constexpr uint16_t kCmdPassThruReadVersion = 0x005B;
constexpr uint16_t kCmdPassThruGetLastError = 0x005C;
constexpr uint16_t kCmdPassThruIoctl = 0x005D;

// Error and status codes the device puts into the command field of a response.
constexpr uint16_t kErrBadCrc = 0x8001;
constexpr uint16_t kErrReceiveTimeout = 0x8002;
constexpr uint16_t kErrReceiveBufferOverflow = 0x8003;
constexpr uint16_t kErrSendBufferOverflow = 0x8004;
constexpr uint16_t kErrInvalidCommand = 0x8005;
constexpr uint16_t kErrInvalidCommandData = 0x8006;
constexpr uint16_t kErrCommandDataTooLarge = 0x8007;
constexpr uint16_t kErrUnsupportedFlattenType = 0x8008;
constexpr uint16_t kErrPassThruMsgTooLarge = 0x8009;
constexpr uint16_t kErrInvalidDataIo = 0x800A;
constexpr uint16_t kErrDeviceInfoInvalid = 0x800B;
constexpr uint16_t kErrFirmwareUpgradeMismatch = 0x800C;
constexpr uint16_t kErrFirmwareUpgradeInvalidAddress = 0x800D;
constexpr uint16_t kErrFirmwareUpgradeInvalidData = 0x800E;
constexpr uint16_t kErrFirmwareUpgradeBadCrc = 0x800F;
constexpr uint16_t kErrFirmwareUpgradeSequenceFault = 0x8010;
constexpr uint16_t kErrInvalidSequenceNumber = 0x8011;
constexpr uint16_t kStatusResponsePending = 0x8888;
constexpr uint16_t kErrInternalFault = 0x8FEE;
constexpr uint16_t kErrHardwareFault = 0x8FEF;

// The symbolic name of a command, error or status code ("DISCOVER", "ERROR_BAD_CRC"), "UNKNOWN" otherwise.
const char* GetCommandName(uint32_t code);

// CRC-16/XMODEM (polynomial 0x1021, initial 0, MSB first, no reflection, no final XOR), table driven.
// `crc` continues an earlier computation.
uint16_t Crc16(const uint8_t* data, size_t length, uint16_t crc = 0);

// The header fields of a packet as received.
struct CommandPacketHeader {
    uint16_t StartOfFrame = 0;
    uint16_t PacketLength = 0;
    uint16_t SequenceNumber = 0;
    uint16_t Flags = 0;
    uint8_t SourceAddress = 0;
    uint8_t DestinationAddress = 0;
    uint16_t Command = 0;

    bool IsOutOfBand() const { return (SequenceNumber & kSequenceNumberMask) == 0; }
};

// A packet that owns its data (unescaped): one that is kept, queued or built by a peer.
struct CommandPacket : CommandPacketHeader {
    std::vector<uint8_t> Data;
    uint16_t Checksum = 0;
};

// A received packet whose data is viewed where it was decoded from: valid only as long as those
// bytes are (for the device's received packet, until its next receive).
struct CommandPacketView : CommandPacketHeader {
    ByteView Data;
    uint16_t Checksum = 0;

    CommandPacketView() = default;
    CommandPacketView(const CommandPacket& packet)  // NOLINT(google-explicit-constructor)
        : CommandPacketHeader(packet), Data(packet.Data), Checksum(packet.Checksum) {}
    // A copy that owns the first `maxData` data bytes at most.
    CommandPacket Stored(size_t maxData = SIZE_MAX) const;
};

struct PacketAddresses {
    uint8_t source;
    uint8_t destination;
};
constexpr PacketAddresses kHostToDevice{kAddressHost, kAddressDevice};
constexpr PacketAddresses kDeviceToHost{kAddressDevice, kAddressHost};

// Completes a packet whose data (at most kMaxPacketDataLength bytes) already stands at
// packet + kPacketHeaderSize: writes the header before it and the CRC after it, and answers the
// packet's size. Called again with another sequence number, it patches header and CRC again.
size_t FinishCommandPacket(uint8_t* packet, size_t length, uint16_t command, uint16_t sequenceNumber,
                           PacketAddresses addresses = kHostToDevice, uint16_t flags = 0);

// Appends a packet with its PacketLength (the data unescaped) to `out`.
// Returns false, appending nothing, when `length` exceeds kMaxPacketDataLength.
bool EncodeCommandPacket(uint16_t command, uint16_t sequenceNumber, const uint8_t* data, size_t length,
                         std::vector<uint8_t>& out, PacketAddresses addresses = kHostToDevice,
                         uint16_t flags = 0);

// Appends a packet in the unknown-length form (PacketLength 0, data escaped, terminated by 0xEE).
// Only a device sends this form, so the addresses default to device-to-host. Never fails.
void EncodeUnknownLengthCommandPacket(uint16_t command, uint16_t sequenceNumber, const uint8_t* data,
                                      size_t length, std::vector<uint8_t>& out,
                                      PacketAddresses addresses = kDeviceToHost, uint16_t flags = 0);

// Resynchronisation: the number of bytes before the first 0xA5 0x5A. When there is none, all bytes but
// the last (which may be the first half of a start of frame); 0 for fewer than two bytes.
size_t CountBytesBeforeStartOfFrame(const uint8_t* bytes, size_t size);

// For bytes that begin with a start of frame: the size of the complete packet at the front, or 0 while
// it is still incomplete (fewer than 14 bytes, fewer than PacketLength, or no terminator followed by
// its two checksum bytes in the unknown-length form).
size_t CompletePacketSize(const uint8_t* bytes, size_t size);
// The same for a packet that is seen again as it grows: `scanned` (0 for a new packet) carries how
// far an unknown-length packet has been searched for its terminator, so each byte is looked at once.
size_t CompletePacketSize(const uint8_t* bytes, size_t size, size_t& scanned);

// The largest packet a device can send: the unknown-length form with every data byte escaped.
constexpr size_t kMaxEscapedPacketSize = 2 * 0xFFFF + kPacketOverhead;

// What decoding found besides the fields, so that the caller can report it.
struct PacketDecodeNotes {
    size_t size = 0;                      // bytes the packet spans, checksum included
    uint16_t computedChecksum = 0;        // CRC over every byte before the checksum field
    bool unknownLength = false;           // PacketLength was 0
    bool invalidLength = false;           // PacketLength was 1..13: data taken as empty
    std::vector<uint8_t> invalidEscapes;  // bytes after 0xEF other than 0xEE/0xEF (kept as data)

    bool ChecksumMatches(const CommandPacketView& packet) const {
        return computedChecksum == packet.Checksum;
    }
};

// Decodes the packet at the front of `bytes` into `packet` (which is overwritten). Returns false, with
// `packet` unspecified, when CompletePacketSize is 0 for these bytes. Addresses and checksum are not
// judged here: the notes carry what the receiver needs to decide.
bool DecodeCommandPacket(const uint8_t* bytes, size_t size, CommandPacket& packet, PacketDecodeNotes& notes);
// The same without copying the data of the PacketLength form: `packet` views it in `bytes`. The
// unknown-length form's data is unescaped into `unescaped` (overwritten) and viewed there.
bool DecodeCommandPacketView(const uint8_t* bytes, size_t size, CommandPacketView& packet,
                             PacketDecodeNotes& notes, std::vector<uint8_t>& unescaped);

}  // namespace qlq
