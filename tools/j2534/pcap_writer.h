#pragma once
// Captures in the pcap file format of link type LINKTYPE_CAN_SOCKETCAN (227), which Wireshark and
// tshark open: a 24-byte file header, then per frame a 16-byte record header and the 16 bytes of a
// Linux can_frame (identifier and flags in network byte order, the length, three reserved bytes,
// eight data bytes).
#include <cstdint>
#include <fstream>
#include <string>

#include "candump_log.h"

namespace qlq::app {

constexpr uint32_t kLinkTypeCanSocketcan = 227;
constexpr uint32_t kCanExtendedFlag = 0x80000000;  // CAN_EFF_FLAG

// The 24-byte file header.
std::string PcapFileHeader();
// One frame's record, stamped with frame.micros (microseconds since the epoch).
std::string PcapFrameRecord(const CanFrame& frame);

// A capture file written frame by frame; flushed after each batch so that a reader sees the frames of
// a running capture.
class PcapWriter {
  public:
    // Creates `path` and writes the header; UsageError "cannot open PATH for writing: REASON".
    explicit PcapWriter(const std::string& path);

    // std::runtime_error "cannot write PATH: REASON" when the disk refuses (the session ends).
    void Write(const CanFrame& frame);
    void Flush();

  private:
    std::string path_;
    std::ofstream out_;
};

}  // namespace qlq::app
