#pragma once
// The slcan (Lawicel) ASCII protocol of a serial CAN adapter, as python-can's slcan interface and the
// kernel's slcand speak it: one command per line ending in '\r'; the adapter answers '\r' for done
// and BEL (0x07) for refused, and sends each received frame as a 't' (11-bit) or 'T' (29-bit) line.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "candump_log.h"

namespace qlq::app {

constexpr char kSlcanAcknowledge = '\r';
constexpr char kSlcanRefuse = '\a';

struct SlcanCommand {
    enum class Kind {
        kSetBitrate,       // Sn: the rate of the next O
        kOpen,             // O
        kListenOnly,       // L
        kClose,            // C
        kSend,             // tIIIL..., TIIIIIIIIL...
        kSendRemote,       // rIIIL, RIIIIIIIIL
        kVersion,          // V
        kSoftwareVersion,  // v
        kSerialNumber,     // N
        kStatusFlags,      // F
        kTimestamps,       // Z0, Z1
        kMalformed,        // anything else: refused
    };
    Kind kind = Kind::kMalformed;
    uint32_t bitrate = 0;     // kSetBitrate
    CanFrame frame;           // kSend, kSendRemote (no data for a remote frame)
    bool timestamps = false;  // kTimestamps
};

// One command line, without its '\r'.
SlcanCommand ParseSlcanCommand(const std::string& line);

// A received frame as the adapter sends it, '\r' included; with a time stamp (milliseconds within
// the minute, 0..59999, as four hex digits) when one is given.
std::string SlcanFrameLine(const CanFrame& frame, std::optional<uint32_t> timestampMs);

// The status flags of the F command: receive queue full, data overrun.
constexpr uint8_t kSlcanReceiveQueueFull = 0x01;
constexpr uint8_t kSlcanDataOverrun = 0x08;
std::string SlcanStatusLine(uint8_t flags);

// The V answer: "V" and the major and minor number of the firmware version (its first word that
// begins with a digit) as two decimal digits each ("Q4SIM 2.13.1" gives "V0213"); 00 for a number
// the text lacks.
std::string SlcanVersionLine(const std::string& firmwareVersion);
// The N answer: slcan's serial number has four characters, the last four letters and digits of the
// device's (the part that tells devices of a series apart), zeros in front of a shorter one.
std::string SlcanSerialLine(const std::string& serialNumber);
// The v answer: "v" and the device's firmware text, with only the printable characters of the
// text, so that it cannot end the line early or read as a refusal.
std::string SlcanTextLine(char code, const std::string& text);

// Cuts the byte stream of the line into command lines at '\r' ('\n' as well, for people typing at
// a terminal). A line longer than any command is kept short and comes out as malformed.
class SlcanLineSplitter {
  public:
    // Adds bytes; the complete lines come out of Next.
    void Feed(const char* bytes, size_t size);
    bool Next(std::string& line);
    void Clear();

  private:
    std::deque<std::string> lines_;
    std::string current_;
    bool overlong_ = false;
};

}  // namespace qlq::app
