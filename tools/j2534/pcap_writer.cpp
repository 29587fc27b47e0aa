#include "pcap_writer.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "command_line.h"

namespace qlq::app {
namespace {

constexpr uint32_t kPcapMagicMicroseconds = 0xA1B2C3D4;
constexpr uint16_t kPcapVersionMajor = 2;
constexpr uint16_t kPcapVersionMinor = 4;
constexpr uint32_t kCanFrameSize = 16;
constexpr uint32_t kSnapshotLength = kCanFrameSize;

// The file and record headers are in the writer's byte order (the magic tells the reader which);
// these write them little-endian on every host.
void PutLittle(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void PutBig32(std::string& out, uint32_t value) {
    for (int i = 3; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::string PcapFileHeader() {
    std::string header;
    PutLittle(header, kPcapMagicMicroseconds, 4);
    PutLittle(header, kPcapVersionMajor, 2);
    PutLittle(header, kPcapVersionMinor, 2);
    PutLittle(header, 0, 4);  // time zone: the stamps are UTC
    PutLittle(header, 0, 4);  // accuracy of the stamps
    PutLittle(header, kSnapshotLength, 4);
    PutLittle(header, kLinkTypeCanSocketcan, 4);
    return header;
}

std::string PcapFrameRecord(const CanFrame& frame) {
    std::string record;
    PutLittle(record, static_cast<uint32_t>(frame.micros / 1000000), 4);
    PutLittle(record, static_cast<uint32_t>(frame.micros % 1000000), 4);
    PutLittle(record, kCanFrameSize, 4);
    PutLittle(record, kCanFrameSize, 4);
    PutBig32(record, frame.extended ? (frame.id & 0x1FFFFFFF) | kCanExtendedFlag : frame.id & 0x7FF);
    const size_t length = frame.data.size() < 8 ? frame.data.size() : 8;
    record += static_cast<char>(length);
    record.append(3, '\0');
    record.append(reinterpret_cast<const char*>(frame.data.data()), length);
    record.append(8 - length, '\0');
    return record;
}

PcapWriter::PcapWriter(const std::string& path)
    : path_(path), out_(path, std::ios::binary | std::ios::trunc) {
    if (!out_)
        throw UsageError("cannot open " + path + " for writing: " + std::strerror(errno));
    out_ << PcapFileHeader();
    Flush();
}

void PcapWriter::Write(const CanFrame& frame) {
    out_ << PcapFrameRecord(frame);
    if (!out_)
        throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
}

void PcapWriter::Flush() {
    out_.flush();
    if (!out_)
        throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
}

}  // namespace qlq::app
