#pragma once
// CAN traces in the log format of can-utils' candump -l, which SavvyCAN and other tools read:
//   (1436509052.249713) can0 123#DEADBEEF
// seconds and microseconds, the interface, the identifier in hex (three digits for 11-bit, eight for
// 29-bit) and the data bytes in hex. Also the filters such tools take: ID[:MASK] in hex.
#include <cstdint>
#include <string>
#include <vector>

namespace qlq::app {

struct CanFrame {
    uint64_t micros = 0;  // time stamp in microseconds
    std::string interface = "can0";
    uint32_t id = 0;
    bool extended = false;      // a 29-bit identifier
    std::vector<uint8_t> data;  // 0 to 8 bytes
};

// What a log line holds. can-utils logs remote, CAN FD and error frames too; this tool sends only
// classic data frames, and a replay skips the others.
enum class LoggedFrameKind { kData, kRemote, kFd, kError };

// One log line, without the line end.
std::string CandumpLine(const CanFrame& frame);
// Parses one log line, with or without the direction marker that asc2log writes after the frame
// (" R" received, " T" sent); false with the reason in *error for anything else. For a frame of
// another kind than kData only the time stamp and the interface are filled in.
bool ParseCandumpLine(const std::string& line, CanFrame& frame, LoggedFrameKind& kind, std::string* error);

// Log time stamps: the wall clock when the first message arrived, then the device's own time stamps
// (microseconds that wrap at 32 bits) added to it, so that the intervals are the bus's.
class LogClock {
  public:
    uint64_t Stamp(unsigned long deviceMicros);

  private:
    bool started_ = false;
    uint64_t base_ = 0;
    uint64_t elapsed_ = 0;
    uint32_t last_ = 0;
};

struct CanIdFilter {
    uint32_t id = 0;
    uint32_t mask = 0;
    bool extended = false;
};

// "7E8", "7E8:7F8", "18DAF110:1FFFFF00", several separated by commas; hex with or without 0x. An
// identifier above 0x7FF or written with more than three digits is a 29-bit one; the mask defaults
// to every identifier bit. Throws UsageError.
std::vector<CanIdFilter> ParseCanIdFilters(const std::string& text);
// True when no filter is given or one of them matches.
bool PassesFilters(const std::vector<CanIdFilter>& filters, const CanFrame& frame);

}  // namespace qlq::app
