#pragma once
// PDataPortRs232: the data port over a serial line ("COM3" on Windows, "ttyUSB0" or "cu.usbserial"
// elsewhere). A thin byte pipe: the line settings stay as the driver has them unless SetLineSettings
// is called, reads wait on the line with the time-out they are given, writes must be taken within
// 50 ms. The system calls are behind platform/serial_line.h.
#include <cstdint>
#include <memory>
#include <string>

#include "dataport/data_port.h"
#include "dataport/platform/serial_line.h"

namespace qlq {

// Parity codes of SetLineSettings; any other value is treated as none.
constexpr uint32_t SERIAL_PARITY_EVEN = 0;
constexpr uint32_t SERIAL_PARITY_MARK = 1;
constexpr uint32_t SERIAL_PARITY_NONE = 2;
constexpr uint32_t SERIAL_PARITY_ODD = 3;
constexpr uint32_t SERIAL_PARITY_SPACE = 4;

// How long a write may take to be handed to the driver before it is cancelled and reported failed.
constexpr uint32_t kSerialWriteBoundMs = 50;

class PDataPortRs232 final : public PDataPort {
  public:
    explicit PDataPortRs232(uint32_t flags) : PDataPort(flags) {}
    ~PDataPortRs232() override { ClosePort(); }

    int32_t GetPortType() const override { return DATAPORT_TYPE_SERIAL; }
    // The port name as opened (empty before an open).
    std::string GetPortName() const override { return name_; }
    std::string& GetIdentifier(std::string& identifier) const override {
        identifier = identifier_;
        return identifier;
    }

    // Opens the named port. Refused (false, with the reason in the data port log) while this object
    // already has a port open, for an empty name, for a name that is not a plain device name (see
    // CheckSerialPortName) or not one of this system's serial lines, and when the system cannot open
    // it; another program holding the port is one such case. Does not change the line settings. Does
    // not block on the line.
    bool OpenPort(const std::string& name);
    void ClosePort() override { line_.reset(); }
    // Sets baud rate and parity (8 data bits, one stop bit, no flow control, DTR and RTS on).
    // `unused1`, `unused2` and `rtsFlag` change nothing. False when the system refused.
    bool SetLineSettings(uint32_t baudRate, uint32_t unused1, uint32_t parity, uint32_t unused2,
                         bool rtsFlag);

    bool Read(uint8_t* buffer, uint32_t capacity, uint32_t* received, uint32_t timeoutMs) override;
    bool Write(const uint8_t* buffer, uint32_t length) override;
    bool Flush() override { return line_ != nullptr && serial_line::Purge(*line_); }

  private:
    // t = 0: a read returns at once with what has arrived; otherwise as soon as one byte has
    // arrived, or after t ms with nothing. A failed wait-t setting falls back to the immediate one.
    bool SetReadTimeout(uint32_t timeoutMs);
    // Cancels what a transfer left with the system; a refusal is logged.
    void Cancel();
    // The end of a transfer whose wait ran out while the system still held it: cancelled, then
    // collected.
    serial_line::Status CancelPending(uint32_t* count, serial_line::Failure* failure);
    // Logs a failed call; a device that has gone ends the link. Returns false.
    bool Failed(const serial_line::Failure& failure);
    bool HangUp();

    std::string name_;
    std::string identifier_;
    serial_line::OpenLine line_;
};

// True when `name` may be opened as a serial port: not empty, at most 255 characters, and a plain
// device name: no path separator ('/' or '\') and no "..", so the name cannot reach outside the
// system's device folder.
bool CheckSerialPortName(const std::string& name);

// A serial port, closed.
std::unique_ptr<PDataPortRs232> CreateSerialPort(uint32_t flags);

}  // namespace qlq
