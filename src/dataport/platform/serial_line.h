#pragma once
// The thin layer over the system's serial lines (termios / the Windows communications devices).
// Each call makes the system calls it names and translates their results; what the port does with a
// result (the lines it writes, the texts it leaves, when the link is lost) is the port's. A line is
// used by one thread at a time.
#include <cstdint>
#include <memory>
#include <string>

namespace qlq {
namespace serial_line {

// How the system names its serial lines.
enum class Naming {
    Terminal,    // a terminal device in a device folder ("ttyUSB0" is /dev/ttyUSB0)
    CommDevice,  // a communications device ("COM3" is \\.\COM3)
};
extern const Naming kNaming;
// What goes before a line's name to make its device path ("/dev/", "\\.\").
extern const char* const kDeviceFolder;
// How the failure lines name the system's error number ("errno", "GetLastError()").
extern const char* const kErrorName;

enum class Status {
    Ok,           // done; *count bytes moved (a write may take fewer than it was given, even none)
    TimedOut,     // the wait ran out and the system holds nothing of the transfer
    Pending,      // the wait ran out while the system still holds the transfer: Cancel, then GetResult
    Cancelled,    // GetResult: the transfer ended by Cancel, after *count bytes
    HungUp,       // the line hung up: its other end closed or the device went
    Unsupported,  // SetLineSettings: a baud rate the system does not set
    Failed,       // a system call failed
};

enum class Cause {
    Other,
    DeviceGone,        // the device was removed or its driver stopped
    NoDevice,          // Open: the path names no device
    InUse,             // Open: another program holds the line
    PermissionDenied,  // Open: the user may not open the device (Failure::group owns it)
    NotTerminal,       // Open: the path names something that is no serial line
    Refused,           // Open: the system refused the device for another reason
};

// The call behind a Failed, Cancelled, Pending or TimedOut status.
struct Failure {
    std::string call;    // as the failure lines write it: "poll()", "open(\"/dev/ttyS0\")"
    uint32_t error = 0;  // the system's number (errno, GetLastError()); 0 when it gave none
    Cause cause = Cause::Other;
    std::string group;  // PermissionDenied: the group the device belongs to, when the system says
};

enum class Parity { None, Even, Odd, Mark, Space };

struct OpenOptions {
    bool overlapped = true;     // Windows: overlapped I/O; off, calls block in the system
    uint32_t writeBoundMs = 0;  // Windows, blocking calls: the driver's write time-out
};

// An open line: the system's handle and what the layer keeps beside it (the settings found at the
// open, the read time-out, a transfer still in flight).
struct Line;
struct LineCloser {
    // Puts the line's settings back as Open found them and releases it.
    void operator()(Line* line) const;
};
using OpenLine = std::unique_ptr<Line, LineCloser>;

// Opens the device at `path` for this process alone, in raw mode (no echo, no line editing, no
// character translation, no software flow control); speed, size, parity and hardware flow control
// stay as the driver has them. Does not block on the line. The read time-out is 0.
Status Open(const std::string& path, const OpenOptions& options, OpenLine* line, Failure* failure);

// 8 data bits, one stop bit, no flow control, DTR and RTS on; then the read time-out is 0.
Status SetLineSettings(Line& line, uint32_t baudRate, Parity parity, Failure* failure);

// How long each later Read waits: 0 returns at once with what has arrived, t returns as soon as one
// byte has arrived or after t ms with nothing.
Status SetReadTimeout(Line& line, uint32_t timeoutMs, Failure* failure);

// Waits as SetReadTimeout set for input and takes up to `capacity` bytes. TimedOut: nothing came.
Status Read(Line& line, uint8_t* buffer, uint32_t capacity, uint32_t* count, Failure* failure);

// Hands bytes to the line, waiting up to waitMs for it to take some; Ok with *count as taken.
// TimedOut: the line took nothing within waitMs (what the driver still holds stays there).
Status Write(Line& line, const uint8_t* buffer, uint32_t length, uint32_t waitMs, uint32_t* count,
             Failure* failure);

// Cancels what a transfer left with the system: on Windows the transfer still in flight, with termios
// (whose transfers end within their call) the output the driver holds unsent. False, with *failure,
// when the system refused.
bool Cancel(Line& line, Failure* failure);

// Waits for the end of a transfer that was Pending: Ok, Cancelled or Failed, with *count as moved.
Status GetResult(Line& line, uint32_t* count, Failure* failure);

// Discards the input and output the driver holds. False when the system refused.
bool Purge(Line& line);

}  // namespace serial_line
}  // namespace qlq
