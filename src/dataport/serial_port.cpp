#include "dataport/serial_port.h"

#include "dataport/data_port_log.h"
#include "dataport/open_failure.h"
#include "foundation/format.h"
#include "foundation/platform/system_error.h"
#include "foundation/stopwatch.h"
#include "foundation/strings.h"

namespace qlq {

namespace {

using serial_line::Cause;
using serial_line::Failure;
using serial_line::Status;

// The device path is built in a buffer of 260 characters with room for the "\\.\" prefix.
constexpr size_t kMaxPortNameLength = 255;
constexpr const char* kHungUp = "The serial line hung up (the device was unplugged or closed its end).";
constexpr const char* kDeviceGone =
    "The serial port is gone (the device was unplugged or its driver stopped).";

bool IsTerminalNaming() {
    return serial_line::kNaming == serial_line::Naming::Terminal;
}

// `outcome` is "failed" or "timeout"; the system's text follows the number.
void LogCall(const Failure& failure, const char* outcome) {
    DataPortLogSystemError(failure.error, "%s %s. %s = %u.\n", failure.call.c_str(), outcome,
                           serial_line::kErrorName, failure.error);
}

bool CheckOpenRequest(bool alreadyOpen, const std::string& name) {
    if (alreadyOpen) {
        DataPortLog("Port handle not INVALID_HANDLE_VALUE. Must be already open. Returning FALSE...\n");
        return false;
    }
    if (name.empty()) {
        DataPortLog("Port identifier is empty! Returning FALSE...\n");
        return false;
    }
    if (name.size() > kMaxPortNameLength) {
        DataPortLog("Port identifier is longer than %u characters! Returning FALSE...\n",
                    static_cast<unsigned>(kMaxPortNameLength));
        return false;
    }
    if (!CheckSerialPortName(name)) {
        DataPortLog("Port identifier \"%s\" is not a device name (it holds a path)! Returning FALSE...\n",
                    name.c_str());
        RecordDataPortOpenFailure("the serial port name holds a path");
        return false;
    }
    return true;
}

// Where serial lines are terminals in a device folder, only terminal names are opened: any other
// node there (a watchdog, a disk) must not even be opened on behalf of a port string, and "tty"
// alone is the caller's own terminal.
bool CheckTerminalName(const std::string& name) {
    if (!IsTerminalNaming())
        return true;
    if (name.size() >= 3 && EqualsIgnoreCase(name.substr(0, 3), "COM")) {
        DataPortLog(
            "Port identifier \"%s\" is a Windows port name; on this system serial ports are named "
            "after their device in /dev (ttyUSB0, ttyACM0, ttyS0). Returning FALSE...\n",
            name.c_str());
        RecordDataPortOpenFailure(Format("%s is a Windows port name", name.c_str()));
        return false;
    }
    if (!(BeginsWith(name, "tty") || BeginsWith(name, "cu.")) || name == "tty") {
        DataPortLog(
            "Port identifier \"%s\" is not a serial device name; serial ports are named after their "
            "device in /dev, beginning with \"tty\" or \"cu.\" (ttyUSB0, ttyACM0). Returning FALSE...\n",
            name.c_str());
        RecordDataPortOpenFailure(Format("%s is not a serial device name", name.c_str()));
        return false;
    }
    return true;
}

// A terminal's common refusals are explained; a communications device's are logged in the system's
// own words.
void LogRefusal(const Failure& failure, const char* explanation) {
    if (IsTerminalNaming())
        DataPortLog("%s failed: %s.\n", failure.call.c_str(), explanation);
    else
        LogCall(failure, "failed");
}

// What the log and the application's last-error text say when the system refuses the device: a
// terminal is named by its path, a communications device by its port name.
void ReportOpenFailure(const std::string& name, const std::string& path, const Failure& failure) {
    const bool terminal = IsTerminalNaming();
    const char* shown = terminal ? path.c_str() : name.c_str();
    switch (failure.cause) {
        case Cause::PermissionDenied: {
            const char* join = failure.group.empty() ? "dialout" : failure.group.c_str();
            DataPortLog(
                "%s failed: permission denied. Serial ports belong to the group \"%s\"; "
                "add the user to it (sudo usermod -aG %s $USER) and log in again.\n",
                failure.call.c_str(), failure.group.c_str(), join);
            RecordDataPortOpenFailure(Format("%s: permission denied (join group %s)", shown, join));
            return;
        }
        case Cause::NotTerminal:
            DataPortLog("%s: not a serial device. Returning FALSE...\n", failure.call.c_str());
            RecordDataPortOpenFailure(Format("%s is not a serial device", shown));
            return;
        case Cause::InUse:
            LogRefusal(failure, "the port is in use by another program");
            RecordDataPortOpenFailure(Format("%s is in use by another program", shown));
            return;
        case Cause::NoDevice:
            LogRefusal(failure, "there is no such serial device");
            RecordDataPortOpenFailure(Format("no such %s %s", terminal ? "device" : "port", shown));
            return;
        case Cause::Refused:
            LogCall(failure, "failed");
            RecordDataPortOpenFailure(
                terminal ? Format("%s: %s", shown, platform::SystemErrorText(failure.error).c_str())
                         : Format("%s cannot be opened (error %u)", shown, failure.error));
            return;
        case Cause::Other:
        case Cause::DeviceGone:
            LogCall(failure, "failed");
            return;
    }
}

serial_line::Parity ParityOf(uint32_t code) {
    switch (code) {
        case SERIAL_PARITY_EVEN:
            return serial_line::Parity::Even;
        case SERIAL_PARITY_MARK:
            return serial_line::Parity::Mark;
        case SERIAL_PARITY_ODD:
            return serial_line::Parity::Odd;
        case SERIAL_PARITY_SPACE:
            return serial_line::Parity::Space;
        default:
            return serial_line::Parity::None;
    }
}

}  // namespace

bool CheckSerialPortName(const std::string& name) {
    return !name.empty() && name.size() <= kMaxPortNameLength && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find("..") == std::string::npos;
}

bool PDataPortRs232::OpenPort(const std::string& name) {
    if (!CheckOpenRequest(line_ != nullptr, name) || !CheckTerminalName(name))
        return false;
    const std::string path = serial_line::kDeviceFolder + name;
    serial_line::OpenOptions options;
    options.overlapped = (GetFlags() & DATAPORT_NO_ASYNC_IO) == 0;
    options.writeBoundMs = kSerialWriteBoundMs;
    Failure failure;
    if (serial_line::Open(path, options, &line_, &failure) != Status::Ok) {
        ReportOpenFailure(name, path, failure);
        return false;
    }
    name_ = name;
    identifier_ = name;
    ClearLinkLost();
    return true;
}

bool PDataPortRs232::SetLineSettings(uint32_t baudRate, uint32_t, uint32_t parity, uint32_t, bool) {
    if (line_ == nullptr) {
        DataPortLog("SetLineSettings(): the port is not open.\n");
        return false;
    }
    Failure failure;
    switch (serial_line::SetLineSettings(*line_, baudRate, ParityOf(parity), &failure)) {
        case Status::Ok:
            return true;
        case Status::Unsupported:
            DataPortLog("Baud rate %u is not supported on this system.\n", baudRate);
            return false;
        default:
            return Failed(failure);
    }
}

bool PDataPortRs232::SetReadTimeout(uint32_t timeoutMs) {
    Failure failure;
    if (serial_line::SetReadTimeout(*line_, timeoutMs, &failure) == Status::Ok)
        return true;
    Failed(failure);
    if (timeoutMs != 0 && serial_line::SetReadTimeout(*line_, 0, &failure) != Status::Ok)
        Failed(failure);
    return false;
}

bool PDataPortRs232::Read(uint8_t* buffer, uint32_t capacity, uint32_t* received, uint32_t timeoutMs) {
    if (line_ == nullptr || LinkLost() || capacity == 0)
        return false;
    SetReadTimeout(timeoutMs);
    uint32_t count = 0;
    Failure failure;
    Status status = serial_line::Read(*line_, buffer, capacity, &count, &failure);
    if (status == Status::Pending)
        status = CancelPending(&count, &failure);
    switch (status) {
        case Status::Ok:
            break;
        case Status::Cancelled:
            // A cancelled read may already hold bytes that the driver took off the line; nothing
            // would deliver them again, so they are kept.
            Failed(failure);
            break;
        case Status::HungUp:
            return HangUp();
        case Status::Failed:
            return Failed(failure);
        default:
            return false;
    }
    if (count == 0 || count > capacity)
        return false;
    *received = count;
    return true;
}

bool PDataPortRs232::Write(const uint8_t* buffer, uint32_t length) {
    if (line_ == nullptr || LinkLost())
        return false;
    // The bound is on a line that takes nothing: a packet longer than the driver's buffer still goes
    // out at a slow line speed, a stalled line does not hold the caller.
    PStopwatch stopwatch;
    stopwatch.Start();
    uint32_t done = 0;
    while (done < length) {
        uint32_t count = 0;
        Failure failure;
        Status status = serial_line::Write(*line_, buffer + done, length - done,
                                           stopwatch.Remaining(kSerialWriteBoundMs), &count, &failure);
        if (status == Status::Pending)
            status = CancelPending(&count, &failure);
        done += count;
        switch (status) {
            case Status::Ok:
                if (count > 0)
                    stopwatch.Start();
                break;
            case Status::TimedOut:
                DataPortLog("%s timeout: the line took nothing for %u ms (%u of %u bytes sent).\n",
                            failure.call.c_str(), kSerialWriteBoundMs, done, length);
                // What the driver has not sent yet is dropped, so the retry starts a clean packet.
                Cancel();
                return false;
            case Status::HungUp:
                return HangUp();
            default:
                return Failed(failure);
        }
    }
    return true;
}

void PDataPortRs232::Cancel() {
    Failure failure;
    if (!serial_line::Cancel(*line_, &failure))
        LogCall(failure, "failed");
}

Status PDataPortRs232::CancelPending(uint32_t* count, Failure* failure) {
    LogCall(*failure, "timeout");
    Cancel();
    return serial_line::GetResult(*line_, count, failure);
}

bool PDataPortRs232::Failed(const Failure& failure) {
    LogCall(failure, "failed");
    if (failure.cause == Cause::DeviceGone)
        MarkLinkLost(kDeviceGone);
    return false;
}

bool PDataPortRs232::HangUp() {
    MarkLinkLost(kHungUp);
    DataPortLog("%s: %s\n", GetPortName().c_str(), kHungUp);
    return false;
}

std::unique_ptr<PDataPortRs232> CreateSerialPort(uint32_t flags) {
    return std::make_unique<PDataPortRs232>(flags);
}

}  // namespace qlq
