// The serial port: the name checks every system shares, and on POSIX systems the termios port
// against a pseudo-terminal whose master side the test plays.
#include "dataport/serial_port.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataport/data_port_factory.h"
#include "dataport/open_failure.h"
#include "log_capture.h"
#include "support/process_cpu.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#endif

namespace qlq {
namespace {

using SerialPortNames = DataPortLogTest;

TEST_F(SerialPortNames, NamesThatAreNotPlainDeviceNamesAreRefusedBeforeTheSystemIsAsked) {
    struct Case {
        std::string name;
        const char* line;
    };
    const Case cases[] = {
        {"", "Port identifier is empty! Returning FALSE..."},
        {"tty" + std::string(253, 'x'), "Port identifier is longer than 255 characters! Returning FALSE..."},
        {"tty/../../etc/passwd",
         "Port identifier \"tty/../../etc/passwd\" is not a device name (it holds a path)! "
         "Returning FALSE..."},
        {"ttyS0/x", "Port identifier \"ttyS0/x\" is not a device name (it holds a path)! Returning FALSE..."},
        {"COM1\\..\\x",
         "Port identifier \"COM1\\..\\x\" is not a device name (it holds a path)! Returning FALSE..."},
        {"tty..", "Port identifier \"tty..\" is not a device name (it holds a path)! Returning FALSE..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lines_.clear();
        std::unique_ptr<PDataPortRs232> port = CreateSerialPort(0);
        EXPECT_FALSE(port->OpenPort(c.name));
        ASSERT_EQ(lines_.size(), 1u);
        EXPECT_EQ(lines_[0], c.line);
    }
    EXPECT_TRUE(CheckSerialPortName("tty" + std::string(252, 'x')));
    EXPECT_TRUE(CheckSerialPortName("cu.usbserial-1410"));
}

#if !defined(_WIN32)

// A pseudo-terminal with a /dev/ttyNAME link to its slave side, which is what the port opens.
class PseudoTerminal {
  public:
    explicit PseudoTerminal(const std::string& tag = "unit") {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            return;
        char slave[128];
        if (ptsname_r(master_, slave, sizeof slave) != 0)
            return;
        name_ = "ttyQ4" + tag + std::to_string(getpid());
        unlink(Link().c_str());
        if (symlink(slave, Link().c_str()) != 0)
            name_.clear();
    }
    ~PseudoTerminal() {
        CloseMaster();
        if (!name_.empty())
            unlink(Link().c_str());
    }
    bool Ready() const { return master_ >= 0 && !name_.empty(); }
    const std::string& name() const { return name_; }
    std::string Link() const { return "/dev/" + name_; }

    void Send(const std::string& bytes) {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // What the port has sent, waiting up to waitMs for the first byte.
    std::string Take(int waitMs) {
        pollfd p{master_, POLLIN, 0};
        std::string out;
        while (poll(&p, 1, out.empty() ? waitMs : 20) > 0 && (p.revents & POLLIN)) {
            char buffer[256];
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            out.append(buffer, size_t(n));
        }
        return out;
    }
    void CloseMaster() {
        if (master_ >= 0)
            close(master_);
        master_ = -1;
    }

  private:
    int master_ = -1;
    std::string name_;
};

class TermiosSerialPort : public DataPortLogTest {
  protected:
    void SetUp() override {
        DataPortLogTest::SetUp();
        if (!pty_.Ready())
            GTEST_SKIP() << "cannot make a pseudo-terminal with a link in /dev (needs write access to /dev)";
        port_ = CreateDataPort(pty_.name(), 0);
        ASSERT_NE(port_, nullptr);
    }

    std::string ReadAll(uint32_t timeoutMs) {
        std::string out;
        uint8_t buffer[64];
        uint32_t received = 0;
        while (port_->Read(buffer, sizeof buffer, &received, timeoutMs))
            out.append(reinterpret_cast<char*>(buffer), received);
        return out;
    }

    PseudoTerminal pty_;
    std::unique_ptr<PDataPort> port_;
};

using Clock = std::chrono::steady_clock;

long Ms(Clock::duration d) {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

TEST_F(TermiosSerialPort, OpensByDeviceNameAndMovesBytesBothWays) {
    std::string identifier;
    EXPECT_EQ(port_->GetIdentifier(identifier), pty_.name());
    EXPECT_EQ(port_->GetPortName(), pty_.name());
    EXPECT_EQ(port_->GetPortType(), DATAPORT_TYPE_SERIAL);
    // Raw mode: line ends, XON/XOFF and the interrupt character are ordinary bytes.
    const std::string bytes("\x11\x13\r\n\x03\x7f\x00\xff", 8);
    ASSERT_TRUE(port_->Write(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size())));
    EXPECT_EQ(pty_.Take(1000), bytes);
    pty_.Send(bytes);
    EXPECT_EQ(ReadAll(200), bytes);
}

TEST_F(TermiosSerialPort, ClosingPutsTheLineBackAsItWasFound) {
    port_.reset();
    const std::string path = "/dev/" + pty_.name();
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(fd, &before), 0);
    ASSERT_NE(before.c_lflag & ICANON, 0u) << "a fresh pseudo-terminal is in canonical mode";
    {
        auto port = CreateDataPort(pty_.name(), 0);
        ASSERT_NE(port, nullptr);
        termios open{};
        ASSERT_EQ(tcgetattr(fd, &open), 0);
        EXPECT_EQ(open.c_lflag & ICANON, 0u) << "raw while the port has it";
    }
    termios after{};
    ASSERT_EQ(tcgetattr(fd, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    close(fd);
}

TEST_F(TermiosSerialPort, TimeOutZeroReturnsAtOnceWithWhatIsWaiting) {
    uint8_t buffer[16];
    uint32_t received = 0;
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(port_->Read(buffer, sizeof buffer, &received, 0));
    EXPECT_LT(Ms(Clock::now() - start), 100);
    pty_.Send("abc");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(port_->Read(buffer, sizeof buffer, &received, 0));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), received), "abc");
}

TEST_F(TermiosSerialPort, AReadReturnsWhenTheFirstByteArrivesAndOtherwiseAfterItsTimeOut) {
    std::thread sender([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pty_.Send("Z");
    });
    uint8_t buffer[16];
    uint32_t received = 0;
    Clock::time_point start = Clock::now();
    const bool got = port_->Read(buffer, sizeof buffer, &received, 5000);
    const long firstByteMs = Ms(Clock::now() - start);
    sender.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(received, 1u);
    EXPECT_LT(firstByteMs, 2500) << "the read waited for more than the one byte";

    start = Clock::now();
    EXPECT_FALSE(port_->Read(buffer, sizeof buffer, &received, 300));
    EXPECT_GE(Ms(Clock::now() - start), 290);
}

// A pseudo-terminal has no transmit queue (what the port writes is at the master at once), so only
// the input half of the flush can be seen here.
TEST_F(TermiosSerialPort, FlushDiscardsWaitingInput) {
    pty_.Send("stale input");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(port_->Flush());
    EXPECT_EQ(ReadAll(50), "");
    pty_.Send("fresh");
    EXPECT_EQ(ReadAll(200), "fresh");
}

TEST_F(TermiosSerialPort, AWriteToALineThatTakesNothingFailsSoon) {
    const std::vector<uint8_t> bytes(4 * 1024 * 1024, 0x55);  // far more than the terminal buffers
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(port_->Write(bytes.data(), uint32_t(bytes.size())));
    EXPECT_LT(Ms(Clock::now() - start), 2000);
    ASSERT_FALSE(lines_.empty());
    EXPECT_EQ(lines_.back().rfind("write() timeout: the line took nothing for 50 ms (", 0), 0u)
        << lines_.back();
    EXPECT_FALSE(port_->LinkLost());
}

TEST_F(TermiosSerialPort, ASecondOpenIsRefusedAndTheFirstConnectionKeepsWorking) {
    auto* serial = static_cast<PDataPortRs232*>(port_.get());
    EXPECT_FALSE(serial->OpenPort(pty_.name()));
    EXPECT_TRUE(Logged("Port handle not INVALID_HANDLE_VALUE. Must be already open. Returning FALSE..."));
    lines_.clear();
    // Another object, as another program would be, finds the port taken.
    EXPECT_EQ(CreateDataPort(pty_.name(), 0), nullptr);
    EXPECT_TRUE(Logged("open(\"" + pty_.Link() + "\") failed: the port is in use by another program."));
    const uint8_t ping[] = {'p'};
    ASSERT_TRUE(port_->Write(ping, 1));
    EXPECT_EQ(pty_.Take(1000), "p");
    // Closed, the port may be opened again.
    port_.reset();
    EXPECT_NE(CreateDataPort(pty_.name(), 0), nullptr);
}

TEST_F(TermiosSerialPort, MissingDevicesAndWindowsNamesFailWithTheirReason) {
    lines_.clear();
    ClearDataPortOpenFailure();
    EXPECT_EQ(CreateDataPort("ttyQ4NoSuchDevice", 0), nullptr);
    EXPECT_TRUE(Logged("open(\"/dev/ttyQ4NoSuchDevice\") failed: there is no such serial device."));
    EXPECT_EQ("no such device /dev/ttyQ4NoSuchDevice", DataPortOpenFailure());
    lines_.clear();
    ClearDataPortOpenFailure();
    EXPECT_EQ(CreateDataPort("COM3", 0), nullptr);
    EXPECT_EQ("COM3 is a Windows port name", DataPortOpenFailure());
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_NE(lines_[0].find("is a Windows port name"), std::string::npos);
}

TEST_F(TermiosSerialPort, AHungUpLineEndsTheLinkWithoutSpinning) {
    pty_.Send("last");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pty_.CloseMaster();
    rusage before;
    getrusage(RUSAGE_THREAD, &before);
    const Clock::time_point start = Clock::now();
    const std::string tail = ReadAll(1000);
    EXPECT_LT(Ms(Clock::now() - start), 900) << "a hung-up line must not wait out the time-out";
    EXPECT_TRUE(tail.empty() || tail == "last");
    EXPECT_TRUE(port_->LinkLost());
    EXPECT_NE(port_->LinkLostReason().find("hung up"), std::string::npos);
    // Every later call fails at once and costs no CPU.
    uint8_t buffer[8];
    uint32_t received = 0;
    for (int i = 0; i < 100; ++i) {
        EXPECT_FALSE(port_->Read(buffer, sizeof buffer, &received, 1000));
        EXPECT_FALSE(port_->Write(buffer, 1));
    }
    rusage after;
    getrusage(RUSAGE_THREAD, &after);
    EXPECT_LT(Ms(Clock::now() - start), 900);
    const long cpuMs = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) * 1000 +
                       (after.ru_utime.tv_usec - before.ru_utime.tv_usec) / 1000 +
                       (after.ru_stime.tv_sec - before.ru_stime.tv_sec) * 1000 +
                       (after.ru_stime.tv_usec - before.ru_stime.tv_usec) / 1000;
    EXPECT_LT(cpuMs, 500);
}

// The same port object opens again after its line hung up, and the new line works.
TEST_F(TermiosSerialPort, AfterAHangUpTheSamePortOpensAnotherLine) {
    auto* serial = static_cast<PDataPortRs232*>(port_.get());
    pty_.CloseMaster();
    uint8_t buffer[8];
    uint32_t received = 0;
    EXPECT_FALSE(port_->Read(buffer, sizeof buffer, &received, 1000));
    ASSERT_TRUE(port_->LinkLost());
    PseudoTerminal other("again");
    ASSERT_TRUE(other.Ready());
    EXPECT_FALSE(serial->OpenPort(other.name()));  // still holding the hung-up line
    serial->ClosePort();
    ASSERT_TRUE(serial->OpenPort(other.name()));
    EXPECT_FALSE(port_->LinkLost());
    EXPECT_EQ(port_->GetPortName(), other.name());
    other.Send("ok");
    EXPECT_EQ(ReadAll(500), "ok");
}

// Names in /dev that are not terminals, planted where a port name points: the open is refused
// without blocking (a FIFO with no writer) and without changing the file.
TEST_F(TermiosSerialPort, FilesThatAreNotTerminalsAreRefusedUntouched) {
    const std::string stem = "ttyQ4plant" + std::to_string(getpid());
    const std::string regular = "/dev/" + stem + "file";
    const std::string fifo = "/dev/" + stem + "fifo";
    {
        FILE* f = fopen(regular.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("keep", f);
        fclose(f);
    }
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& name : {stem + "file", stem + "fifo"}) {
        SCOPED_TRACE(name);
        lines_.clear();
        EXPECT_FALSE(CreateSerialPort(0)->OpenPort(name));
        EXPECT_TRUE(Logged("open(\"/dev/" + name + "\"): not a serial device. Returning FALSE..."));
    }
    // Other nodes of /dev, and the caller's own terminal, are not even opened.
    for (const std::string name : {"null", "watchdog", "stdin", "tty"}) {
        SCOPED_TRACE(name);
        lines_.clear();
        EXPECT_FALSE(CreateSerialPort(0)->OpenPort(name));
        EXPECT_TRUE(
            Logged("Port identifier \"" + name +
                   "\" is not a serial device name; serial ports are named after their device in /dev, "
                   "beginning with \"tty\" or \"cu.\" (ttyUSB0, ttyACM0). Returning FALSE..."));
    }
    struct stat info {};
    ASSERT_EQ(stat(regular.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 4);
    unlink(regular.c_str());
    unlink(fifo.c_str());
}

// An application with a 1 ms interval timer: every wait of the port is cut by signals many times,
// yet a read waits out its time-out (no early end, no endless restart) and a write to a line that
// takes nothing still gives up, without spinning.
TEST_F(TermiosSerialPort, PeriodicSignalsNeitherCutShortNorStretchWaits) {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    itimerval every{{0, 1000}, {0, 1000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);

    uint8_t buffer[8];
    uint32_t received = 0;
    const double cpuBefore = ProcessCpuSeconds();
    Clock::time_point start = Clock::now();
    EXPECT_FALSE(port_->Read(buffer, sizeof buffer, &received, 300));
    const long waited = Ms(Clock::now() - start);
    EXPECT_GE(waited, 290);
    EXPECT_LT(waited, 5000);
    std::thread late([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pty_.Send("x");
    });
    EXPECT_TRUE(port_->Read(buffer, sizeof buffer, &received, 5000));
    late.join();
    const std::vector<uint8_t> bytes(1024 * 1024, 0x55);
    start = Clock::now();
    EXPECT_FALSE(port_->Write(bytes.data(), uint32_t(bytes.size())));
    EXPECT_LT(Ms(Clock::now() - start), 5000);
    EXPECT_LT(ProcessCpuSeconds() - cpuBefore, 2.0);

    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_FALSE(port_->LinkLost());
}

TEST_F(TermiosSerialPort, LineSettingsSetSpeedAndParityWithEightDataBitsAndOneStopBit) {
    auto* serial = static_cast<PDataPortRs232*>(port_.get());
    // A pseudo-terminal keeps 8 bits without PARENB whatever it is told, so the parity shows in
    // PARODD, CMSPAR and the input parity check.
    struct Case {
        uint32_t parity;
        tcflag_t flags;  // of PARODD | CMSPAR
        bool checked;    // INPCK
    };
    const Case cases[] = {{SERIAL_PARITY_EVEN, 0, true},
                          {SERIAL_PARITY_ODD, PARODD, true},
                          {SERIAL_PARITY_MARK, PARODD | CMSPAR, true},
                          {SERIAL_PARITY_SPACE, CMSPAR, true},
                          {SERIAL_PARITY_NONE, 0, false},
                          {7, 0, false}};
    // Root may open the line beside the port (it is exclusive to everyone else) to look at it.
    const int look = open(pty_.Link().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(look, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parity);
        ASSERT_TRUE(serial->SetLineSettings(19200, 0, c.parity, 0, false));
        termios t;
        ASSERT_EQ(tcgetattr(look, &t), 0);
        EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), c.flags);
        EXPECT_EQ((t.c_iflag & INPCK) != 0, c.checked);
        EXPECT_EQ(t.c_cflag & (CSIZE | CSTOPB), tcflag_t(CS8));
        EXPECT_EQ(cfgetospeed(&t), speed_t(B19200));
    }
    close(look);
    EXPECT_FALSE(serial->SetLineSettings(12345, 0, SERIAL_PARITY_NONE, 0, false));
}

// The other end closing while a write waits for room on the line ends the write as a hang-up, at
// once, instead of as a stalled line after its bound.
TEST_F(TermiosSerialPort, TheOtherEndClosingDuringAWriteEndsTheLink) {
    const std::vector<uint8_t> bytes(4 * 1024 * 1024, 0x55);
    std::thread closer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pty_.CloseMaster();
    });
    EXPECT_FALSE(port_->Write(bytes.data(), uint32_t(bytes.size())));
    closer.join();
    // The write may have stalled for its bound before the close; the next one meets the hang-up.
    if (!port_->LinkLost()) {
        EXPECT_FALSE(port_->Write(bytes.data(), 1));
    }
    EXPECT_TRUE(port_->LinkLost());
    EXPECT_TRUE(
        Logged(pty_.name() + ": The serial line hung up (the device was unplugged or closed its end)."));
}

// The longest time-out waits only until the first byte; an empty buffer is no read at all.
TEST_F(TermiosSerialPort, TheLongestTimeOutEndsAtTheFirstByteAndAnEmptyBufferReadsNothing) {
    std::thread sender([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pty_.Send("Q");
    });
    uint8_t buffer[4];
    uint32_t received = 0;
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(port_->Read(buffer, sizeof buffer, &received, 0xFFFFFFFFu));
    sender.join();
    EXPECT_EQ(received, 1u);
    EXPECT_LT(Ms(Clock::now() - start), 5000);
    pty_.Send("R");
    EXPECT_FALSE(port_->Read(buffer, 0, &received, 1000));
    EXPECT_EQ(ReadAll(500), "R");
}

TEST_F(TermiosSerialPort, LineSettingsOnAClosedPortAreRefusedInWords) {
    auto* serial = static_cast<PDataPortRs232*>(port_.get());
    serial->ClosePort();
    lines_.clear();
    EXPECT_FALSE(serial->SetLineSettings(9600, 0, SERIAL_PARITY_NONE, 0, false));
    EXPECT_FALSE(serial->Flush());
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0], "SetLineSettings(): the port is not open.");
    ASSERT_TRUE(serial->OpenPort(pty_.name()));
    EXPECT_TRUE(serial->SetLineSettings(9600, 0, SERIAL_PARITY_NONE, 0, false));
}

// A user outside the device's group is told which group to join.
TEST_F(TermiosSerialPort, APermissionDeniedOpenNamesTheGroupToJoin) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to open as another user";
    port_.reset();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::vector<std::string> lines;
        SetDataPortLogCallback(
            [](void* user, std::string_view line) {
                static_cast<std::vector<std::string>*>(user)->emplace_back(line);
            },
            &lines);
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        if (CreateDataPort(pty_.name(), 0) != nullptr || lines.size() != 1)
            _exit(3);
        const std::string& line = lines[0];
        const bool named = line.find("failed: permission denied") != std::string::npos &&
                           line.find("add the user to it (sudo usermod -aG ") != std::string::npos;
        _exit(named ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

#endif

}  // namespace
}  // namespace qlq
