// Serial lines over termios. Reads wait with poll, so a time-out of t returns as soon as one byte has
// arrived. The line is held exclusively: TIOCEXCL, and an advisory lock that also holds against root.
#include "dataport/platform/serial_line.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <utility>

#include "foundation/format.h"
#include "foundation/stopwatch.h"

namespace qlq {
namespace serial_line {

// Drives a serial line through one termios file descriptor. Open takes the line, puts it in raw
// mode and hands out a Line; LineCloser undoes those steps and frees it. Speed and parity come
// later from SetLineSettings, which also resets the read time-out, so SetReadTimeout has to follow
// it. Read and Write each make one transfer attempt and report time-outs and hang-ups as a Status;
// the loop over a long packet is the caller's.
const Naming kNaming = Naming::Terminal;
const char* const kDeviceFolder = "/dev/";
const char* const kErrorName = "errno";

struct Line {
    int fd = -1;
    termios original{};  // the line's settings before the open, put back at close
    // Zero makes Read take only what has already arrived.
    uint32_t readTimeoutMs = 0;
};

namespace {

struct BaudRate {
    uint32_t rate;
    speed_t code;
};

// termios takes speed codes, not plain numbers; SetLineSettings answers Unsupported for a rate
// without an entry here.
constexpr BaudRate kBaudRates[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},       {9600, B9600},       {19200, B19200},
    {38400, B38400},   {57600, B57600},   {115200, B115200},   {230400, B230400},   {460800, B460800},
    {500000, B500000}, {921600, B921600}, {1000000, B1000000}, {2000000, B2000000},
};

// Fills in the failure and returns Status::Failed, so a caller can do both in one return
// statement.
Status Fail(Failure* failure, std::string call, int error, Cause cause = Cause::Other) {
    failure->call = std::move(call);
    failure->error = static_cast<uint32_t>(error);
    failure->cause = cause;
    return Status::Failed;
}

// Empty when the path cannot be examined; a group id without a name comes back as digits, so 987
// gives "987".
std::string GroupOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return std::string();
    const group* g = getgrgid(st.st_gid);
    return g != nullptr ? std::string(g->gr_name) : std::to_string(st.st_gid);
}

// An open that the system refused, in the causes the port explains.
Status OpenRefused(const std::string& path, int error, Failure* failure) {
    Cause cause = Cause::Refused;
    switch (error) {
        case EACCES:
        case EPERM:
            cause = Cause::PermissionDenied;
            failure->group = GroupOf(path);
            break;
        case EBUSY:
        // flock reports a lock held elsewhere as EWOULDBLOCK, while a line under TIOCEXCL refuses
        // the open with EBUSY.
        case EWOULDBLOCK:
            cause = Cause::InUse;
            break;
        case ENOENT:
        case ENXIO:
        case ENODEV:
            cause = Cause::NoDevice;
            break;
        default:
            break;
    }
    return Fail(failure, Format("open(\"%s\")", path.c_str()), error, cause);
}

// Raw bytes both ways; speed, size, parity, stop bits and CRTSCTS stay as they are.
void MakeRaw(termios* t) {
    // Each of these flags would alter or swallow binary data: ICRNL turns 0x0D into 0x0A, ISTRIP
    // clears the top bit, and IXON takes 0x11 and 0x13 as flow control.
    t->c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                         IXOFF | IXANY);
    t->c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t->c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t->c_cflag |= CREAD | CLOCAL;
    // With both at zero, read does not wait for bytes itself; the waiting is left to PollOnce.
    t->c_cc[VMIN] = 0;
    t->c_cc[VTIME] = 0;
}

void SetParity(termios* t, Parity parity) {
    // The old parity bits go first, since the cases below only add flags.
    t->c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR);
    t->c_iflag &= ~static_cast<tcflag_t>(INPCK);
    switch (parity) {
        case Parity::Even:
            t->c_cflag |= PARENB;
            break;
        case Parity::Odd:
            t->c_cflag |= PARENB | PARODD;
            break;
        case Parity::Mark:
            // With CMSPAR the parity bit is constant: PARODD makes it 1 (mark), its absence 0
            // (space).
            t->c_cflag |= PARENB | CMSPAR | PARODD;
            break;
        case Parity::Space:
            t->c_cflag |= PARENB | CMSPAR;
            break;
        case Parity::None:
            // Returns before INPCK is set, as there is no parity bit to check on input.
            return;
    }
    t->c_iflag |= INPCK;
}

// One poll that waits out timeoutMs in full, whatever signals cut it short.
int PollOnce(int fd, short events, uint32_t timeoutMs, short* revents) {
    pollfd entry{fd, events, 0};
    PStopwatch stopwatch;
    stopwatch.Start();
    int result;
    do {
        const uint32_t left = stopwatch.Remaining(timeoutMs);
        // poll takes an int and waits forever on a negative one: 0xFFFFFFFF would become -1, so
        // longer waits are capped at 0x7FFFFFFF ms.
        result = poll(&entry, 1, left > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(left));
    } while (result < 0 && errno == EINTR);
    *revents = entry.revents;
    return result;
}

}  // namespace

// The settings and the exclusive mode are put back while the descriptor is still open; the line is
// deleted last because every step reads it.
void LineCloser::operator()(Line* line) const {
    tcsetattr(line->fd, TCSANOW, &line->original);
    ioctl(line->fd, TIOCNXCL);
    close(line->fd);
    delete line;
}

Status Open(const std::string& path, const OpenOptions&, OpenLine* line, Failure* failure) {
    // O_NOCTTY keeps the line from becoming the process's controlling terminal, and O_NONBLOCK
    // keeps the open from waiting for a carrier and later writes from blocking.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return OpenRefused(path, errno, failure);
    termios settings;
    if (!isatty(fd) || tcgetattr(fd, &settings) != 0) {
        close(fd);
        return Fail(failure, Format("open(\"%s\")", path.c_str()), 0, Cause::NotTerminal);
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
        // errno is saved first because close may overwrite it.
        const int error = errno;
        close(fd);
        return OpenRefused(path, error, failure);
    }
    // Copied before MakeRaw changes the settings, so that closing restores the state found at the
    // open.
    const termios original = settings;
    MakeRaw(&settings);
    if (tcsetattr(fd, TCSANOW, &settings) != 0) {
        const int error = errno;
        close(fd);
        return Fail(failure, Format("tcsetattr(\"%s\")", path.c_str()), error);
    }
    // From here the Line owns the descriptor; every earlier failure closes it and leaves *line
    // untouched.
    line->reset(new Line{fd, original, 0});
    return Status::Ok;
}

// Starts from the line's current attributes, so the raw mode set by Open is kept. An unknown rate
// returns before anything on the line has changed and leaves the failure unfilled.
Status SetLineSettings(Line& line, uint32_t baudRate, Parity parity, Failure* failure) {
    termios t;
    if (tcgetattr(line.fd, &t) != 0)
        return Fail(failure, "tcgetattr()", errno);
    const BaudRate* rate = nullptr;
    for (const BaudRate& entry : kBaudRates) {
        if (entry.rate == baudRate)
            rate = &entry;
    }
    if (rate == nullptr)
        return Status::Unsupported;
    cfsetispeed(&t, rate->code);
    cfsetospeed(&t, rate->code);
    // CSIZE is a mask over the size bits and must be cleared before CS8 is set; the result is 8
    // data bits, one stop bit and no hardware flow control.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    SetParity(&t, parity);
    if (tcsetattr(line.fd, TCSANOW, &t) != 0)
        return Fail(failure, "tcsetattr()", errno);
    // A line without modem controls (a pseudo-terminal) simply has none.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(line.fd, TIOCMBIS, &lines);
    line.readTimeoutMs = 0;
    return Status::Ok;
}

Status SetReadTimeout(Line& line, uint32_t timeoutMs, Failure*) {
    line.readTimeoutMs = timeoutMs;
    return Status::Ok;
}

// Sets *count only when it returns Ok, which may be with fewer bytes than the capacity.
Status Read(Line& line, uint8_t* buffer, uint32_t capacity, uint32_t* count, Failure* failure) {
    short revents = 0;
    const int ready = PollOnce(line.fd, POLLIN, line.readTimeoutMs, &revents);
    if (ready < 0)
        return Fail(failure, "poll()", errno);
    if (ready == 0)
        return Status::TimedOut;
    const ssize_t n = read(line.fd, buffer, capacity);
    if (n > 0) {
        *count = static_cast<uint32_t>(n);
        return Status::Ok;
    }
    // A hung-up terminal reads as end of file, a pseudo-terminal whose other end closed as EIO.
    if (n == 0 || errno == EIO || (revents & (POLLHUP | POLLERR)))
        return Status::HungUp;
    if (errno != EAGAIN && errno != EINTR)
        return Fail(failure, "read()", errno);
    return Status::TimedOut;
}

// May take only part of the buffer: if 100 of 300 bytes fit, it returns Ok with a count of 100.
// When nothing fits, it waits up to waitMs for room and does not write again itself.
Status Write(Line& line, const uint8_t* buffer, uint32_t length, uint32_t waitMs, uint32_t* count,
             Failure* failure) {
    *count = 0;
    ssize_t n;
    do {
        n = write(line.fd, buffer, length);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        *count = static_cast<uint32_t>(n);
        return Status::Ok;
    }
    if (n < 0 && errno == EIO)
        return Status::HungUp;
    if (n < 0 && errno != EAGAIN)
        return Fail(failure, "write()", errno);
    short revents = 0;
    if (waitMs == 0 || PollOnce(line.fd, POLLOUT, waitMs, &revents) == 0) {
        failure->call = "write()";
        failure->error = 0;
        return Status::TimedOut;
    }
    if (revents & (POLLHUP | POLLERR))
        return Status::HungUp;
    return Status::Ok;  // room on the line: the caller writes again
}

// Drops output not yet sent but keeps received bytes, unlike Purge, which discards both
// directions.
bool Cancel(Line& line, Failure* failure) {
    if (tcflush(line.fd, TCOFLUSH) == 0)
        return true;
    Fail(failure, "tcflush()", errno);
    return false;
}

Status GetResult(Line&, uint32_t* count, Failure*) {
    *count = 0;  // a transfer here ends within its call: nothing is ever Pending
    return Status::Ok;
}

bool Purge(Line& line) {
    return tcflush(line.fd, TCIOFLUSH) == 0;
}

}  // namespace serial_line
}  // namespace qlq
