// The serial port over termios. Names are device names in /dev ("ttyUSB0" is /dev/ttyUSB0). The
// line is put in raw mode (no echo, no line editing, no character translation, no software flow
// control, modem lines ignored) with the speed, character size, parity and hardware flow control
// left as the driver has them. Reads wait with poll, so a time-out of t returns as soon as one byte
// has arrived. A write fails when the line takes nothing for kSerialWriteBoundMs: a packet longer
// than the driver's buffer still goes out at a slow line speed, a stalled line does not hold the
// caller. The port is opened exclusively (TIOCEXCL,
// and an advisory lock that also holds against root).
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "dataport/data_port_log.h"
#include "dataport/open_failure.h"
#include "dataport/serial_port.h"
#include "foundation/platform/system_error.h"
#include "foundation/stopwatch.h"
#include "foundation/strings.h"

namespace qlq {

namespace {

constexpr const char* kDeviceFolder = "/dev/";
constexpr const char* kHungUp = "The serial line hung up (the device was unplugged or closed its end).";

struct BaudRate {
    uint32_t rate;
    speed_t code;
};

constexpr BaudRate kBaudRates[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},       {9600, B9600},       {19200, B19200},
    {38400, B38400},   {57600, B57600},   {115200, B115200},   {230400, B230400},   {460800, B460800},
    {500000, B500000}, {921600, B921600}, {1000000, B1000000}, {2000000, B2000000},
};

std::string GroupOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return std::string();
    const group* g = getgrgid(st.st_gid);
    return g != nullptr ? std::string(g->gr_name) : std::to_string(st.st_gid);
}

void LogOpenFailure(const std::string& path, int error) {
    switch (error) {
        case EACCES:
        case EPERM: {
            const std::string group = GroupOf(path);
            DataPortLog(
                "open(\"%s\") failed: permission denied. Serial ports belong to the group \"%s\"; "
                "add the user to it (sudo usermod -aG %s $USER) and log in again.\n",
                path.c_str(), group.c_str(), group.empty() ? "dialout" : group.c_str());
            RecordDataPortOpenFailure(Format("%s: permission denied (join group %s)", path.c_str(),
                                             group.empty() ? "dialout" : group.c_str()));
            break;
        }
        case EBUSY:
            DataPortLog("open(\"%s\") failed: the port is in use by another program.\n", path.c_str());
            RecordDataPortOpenFailure(Format("%s is in use by another program", path.c_str()));
            break;
        case ENOENT:
        case ENXIO:
        case ENODEV:
            DataPortLog("open(\"%s\") failed: there is no such serial device.\n", path.c_str());
            RecordDataPortOpenFailure(Format("no such device %s", path.c_str()));
            break;
        default:
            DataPortLogSystemError(error, "open(\"%s\") failed. errno = %d.\n", path.c_str(), error);
            RecordDataPortOpenFailure(
                Format("%s: %s", path.c_str(), platform::SystemErrorText(error).c_str()));
            break;
    }
}

// Raw bytes both ways; speed, size, parity, stop bits and CRTSCTS stay as they are.
void MakeRaw(termios* t) {
    t->c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                         IXOFF | IXANY);
    t->c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t->c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t->c_cflag |= CREAD | CLOCAL;
    t->c_cc[VMIN] = 0;
    t->c_cc[VTIME] = 0;
}

int PollOnce(int fd, short events, uint32_t timeoutMs, short* revents) {
    pollfd entry{fd, events, 0};
    PStopwatch stopwatch;
    stopwatch.Start();
    int result;
    do {
        const uint32_t left = stopwatch.Remaining(timeoutMs);
        result = poll(&entry, 1, left > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(left));
    } while (result < 0 && errno == EINTR);
    *revents = entry.revents;
    return result;
}

class PDataPortRs232Termios final : public PDataPortRs232 {
  public:
    explicit PDataPortRs232Termios(uint32_t flags) : PDataPortRs232(flags) {}
    ~PDataPortRs232Termios() override { ClosePort(); }

    bool OpenPort(const std::string& name) override;
    void ClosePort() override;
    bool Read(uint8_t* buffer, uint32_t capacity, uint32_t* received, uint32_t timeoutMs) override;
    bool Write(const uint8_t* buffer, uint32_t length) override;
    bool Flush() override;
    bool SetLineSettings(uint32_t baudRate, uint32_t unused1, uint32_t parity, uint32_t unused2,
                         bool rtsFlag) override;

  private:
    bool HangUp() {
        MarkLinkLost(kHungUp);
        DataPortLog("%s: %s\n", GetPortName().c_str(), kHungUp);
        return false;
    }

    int fd_ = -1;
    termios original_{};  // the line's settings before the open, put back at close
};

bool PDataPortRs232Termios::OpenPort(const std::string& name) {
    if (!CheckOpenRequest(fd_ >= 0, name))
        return false;
    if (name.size() >= 3 && EqualsIgnoreCase(name.substr(0, 3), "COM")) {
        DataPortLog(
            "Port identifier \"%s\" is a Windows port name; on this system serial ports are named "
            "after their device in /dev (ttyUSB0, ttyACM0, ttyS0). Returning FALSE...\n",
            name.c_str());
        RecordDataPortOpenFailure(Format("%s is a Windows port name", name.c_str()));
        return false;
    }
    // Only terminal device names are opened: any other node in /dev (a watchdog, a disk) must not
    // even be opened on behalf of a port string, and "tty" alone is the caller's own terminal.
    if (!(name.rfind("tty", 0) == 0 || name.rfind("cu.", 0) == 0) || name == "tty") {
        DataPortLog(
            "Port identifier \"%s\" is not a serial device name; serial ports are named after their "
            "device in /dev, beginning with \"tty\" or \"cu.\" (ttyUSB0, ttyACM0). Returning FALSE...\n",
            name.c_str());
        RecordDataPortOpenFailure(Format("%s is not a serial device name", name.c_str()));
        return false;
    }
    const std::string path = kDeviceFolder + name;
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        LogOpenFailure(path, errno);
        return false;
    }
    termios settings;
    if (!isatty(fd) || tcgetattr(fd, &settings) != 0) {
        DataPortLog("open(\"%s\"): not a serial device. Returning FALSE...\n", path.c_str());
        RecordDataPortOpenFailure(Format("%s is not a serial device", path.c_str()));
        close(fd);
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
        LogOpenFailure(path, errno == EWOULDBLOCK ? EBUSY : errno);
        close(fd);
        return false;
    }
    original_ = settings;
    MakeRaw(&settings);
    if (tcsetattr(fd, TCSANOW, &settings) != 0) {
        DataPortLogSystemError(errno, "tcsetattr(\"%s\") failed. errno = %d.\n", path.c_str(), errno);
        close(fd);
        return false;
    }
    fd_ = fd;
    SetOpened(name);
    return true;
}

void PDataPortRs232Termios::ClosePort() {
    if (fd_ >= 0) {
        // The line is left as it was found, for whatever uses it next.
        tcsetattr(fd_, TCSANOW, &original_);
        ioctl(fd_, TIOCNXCL);
        close(fd_);
    }
    fd_ = -1;
}

bool PDataPortRs232Termios::Read(uint8_t* buffer, uint32_t capacity, uint32_t* received, uint32_t timeoutMs) {
    if (fd_ < 0 || LinkLost() || capacity == 0)
        return false;
    short revents = 0;
    const int ready = PollOnce(fd_, POLLIN, timeoutMs, &revents);
    if (ready < 0) {
        DataPortLogSystemError(errno, "poll() failed. errno = %d.\n", errno);
        return false;
    }
    if (ready == 0)
        return false;
    const ssize_t n = read(fd_, buffer, capacity);
    if (n > 0) {
        *received = static_cast<uint32_t>(n);
        return true;
    }
    // A hung-up terminal reads as end of file, a pseudo-terminal whose other end closed as EIO.
    if (n == 0 || errno == EIO || (revents & (POLLHUP | POLLERR)))
        return HangUp();
    if (errno != EAGAIN && errno != EINTR)
        DataPortLogSystemError(errno, "read() failed. errno = %d.\n", errno);
    return false;
}

bool PDataPortRs232Termios::Write(const uint8_t* buffer, uint32_t length) {
    if (fd_ < 0 || LinkLost())
        return false;
    PStopwatch stopwatch;
    stopwatch.Start();
    uint32_t done = 0;
    while (done < length) {
        const ssize_t n = write(fd_, buffer + done, length - done);
        if (n > 0) {
            done += static_cast<uint32_t>(n);
            stopwatch.Start();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EIO)
            return HangUp();
        if (n < 0 && errno != EAGAIN) {
            DataPortLogSystemError(errno, "write() failed. errno = %d.\n", errno);
            return false;
        }
        const uint32_t left = stopwatch.Remaining(kSerialWriteBoundMs);
        short revents = 0;
        if (left == 0 || PollOnce(fd_, POLLOUT, left, &revents) == 0) {
            // What the driver has not sent yet is dropped, so the retry starts a clean packet.
            DataPortLog("write() timeout: the line took nothing for %u ms (%u of %u bytes sent).\n",
                        kSerialWriteBoundMs, done, length);
            tcflush(fd_, TCOFLUSH);
            return false;
        }
        if (revents & (POLLHUP | POLLERR))
            return HangUp();
    }
    return true;
}

bool PDataPortRs232Termios::Flush() {
    if (fd_ < 0)
        return false;
    return tcflush(fd_, TCIOFLUSH) == 0;
}

bool PDataPortRs232Termios::SetLineSettings(uint32_t baudRate, uint32_t, uint32_t parity, uint32_t, bool) {
    termios t;
    if (fd_ < 0 || tcgetattr(fd_, &t) != 0) {
        DataPortLogSystemError(errno, "tcgetattr() failed. errno = %d.\n", errno);
        return false;
    }
    const BaudRate* rate = nullptr;
    for (const BaudRate& entry : kBaudRates) {
        if (entry.rate == baudRate)
            rate = &entry;
    }
    if (rate == nullptr) {
        DataPortLog("Baud rate %u is not supported on this system.\n", baudRate);
        return false;
    }
    cfsetispeed(&t, rate->code);
    cfsetospeed(&t, rate->code);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
    t.c_cflag |= CS8;
    t.c_iflag &= ~static_cast<tcflag_t>(INPCK | IXON | IXOFF | IXANY);
    switch (parity) {
        case SERIAL_PARITY_EVEN:
            t.c_cflag |= PARENB;
            break;
        case SERIAL_PARITY_ODD:
            t.c_cflag |= PARENB | PARODD;
            break;
        case SERIAL_PARITY_MARK:
            t.c_cflag |= PARENB | CMSPAR | PARODD;
            break;
        case SERIAL_PARITY_SPACE:
            t.c_cflag |= PARENB | CMSPAR;
            break;
        default:
            break;
    }
    if (t.c_cflag & PARENB)
        t.c_iflag |= INPCK;
    if (tcsetattr(fd_, TCSANOW, &t) != 0) {
        DataPortLogSystemError(errno, "tcsetattr() failed. errno = %d.\n", errno);
        return false;
    }
    // DTR and RTS on; a line without modem controls (a pseudo-terminal) simply has none.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd_, TIOCMBIS, &lines);
    return true;
}

}  // namespace

std::unique_ptr<PDataPortRs232> CreateSerialPort(uint32_t flags) {
    return std::make_unique<PDataPortRs232Termios>(flags);
}

}  // namespace qlq
