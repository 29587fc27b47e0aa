#pragma once
// PDataPortRs232: the data port over a serial line ("COM3" on Windows, "ttyUSB0" or "cu.usbserial"
// elsewhere). A thin byte pipe: the line settings stay as the driver has them unless SetLineSettings
// is called, reads wait on the line with the time-out they are given, writes must be taken within
// 50 ms. The system part lives in platform/posix/serial_port_termios.cpp and
// platform/win32/serial_port_win32.cpp; CreateSerialPort makes the one of this build.
#include <cstdint>
#include <memory>
#include <string>

#include "dataport/data_port.h"

namespace qlq {

// Parity codes of SetLineSettings; any other value is treated as none.
constexpr uint32_t SERIAL_PARITY_EVEN = 0;
constexpr uint32_t SERIAL_PARITY_MARK = 1;
constexpr uint32_t SERIAL_PARITY_NONE = 2;
constexpr uint32_t SERIAL_PARITY_ODD = 3;
constexpr uint32_t SERIAL_PARITY_SPACE = 4;

// How long a write may take to be handed to the driver before it is cancelled and reported failed.
constexpr uint32_t kSerialWriteBoundMs = 50;

class PDataPortRs232 : public PDataPort {
  public:
    using PDataPort::PDataPort;

    int32_t GetPortType() const override { return DATAPORT_TYPE_SERIAL; }
    // The port name as opened (empty before an open).
    std::string GetPortName() const override { return name_; }
    std::string& GetIdentifier(std::string& identifier) const override {
        identifier = identifier_;
        return identifier;
    }

    // Opens the named port. Refused (false, with the reason in the data port log) while this object
    // already has a port open, for an empty name, for a name that is not a plain device name (see
    // CheckSerialPortName) and when the system cannot open it; another program holding the port is
    // one such case. Does not change the line settings. Does not block on the line.
    virtual bool OpenPort(const std::string& name) = 0;
    // Sets baud rate and parity (8 data bits, one stop bit, no flow control, DTR and RTS on).
    // `unused1`, `unused2` and `rtsFlag` change nothing. False when the system refused.
    virtual bool SetLineSettings(uint32_t baudRate, uint32_t unused1, uint32_t parity, uint32_t unused2,
                                 bool rtsFlag) = 0;

  protected:
    // The checks every system shares before it touches the device; logs and returns false on a bad
    // name. `alreadyOpen`: this object holds a port.
    static bool CheckOpenRequest(bool alreadyOpen, const std::string& name);
    void SetOpened(const std::string& name) {
        name_ = name;
        identifier_ = name;
        ClearLinkLost();
    }

  private:
    std::string name_;
    std::string identifier_;
};

// True when `name` may be opened as a serial port: not empty, at most 255 characters, and a plain
// device name: no path separator ('/' or '\') and no "..", so the name cannot reach outside the
// system's device folder.
bool CheckSerialPortName(const std::string& name);

// The serial port of this system (PDataPortRs232Win32 on Windows, the termios port elsewhere),
// closed.
std::unique_ptr<PDataPortRs232> CreateSerialPort(uint32_t flags);

}  // namespace qlq
