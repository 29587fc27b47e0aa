// PDataPortRs232Win32: the serial port over the Windows communications device "\\.\NAME". Line
// settings stay as the driver has them; the driver's queues are asked for 2048 bytes each way;
// reads are timed by the communications time-outs (COMMTIMEOUTS), writes are cancelled after 50 ms.
// Overlapped I/O is the normal path, plain blocking calls the one for DATAPORT_NO_ASYNC_IO.
#include <windows.h>

#include <algorithm>

#include "dataport/data_port_log.h"
#include "dataport/open_failure.h"
#include "dataport/serial_port.h"
#include "foundation/time_text.h"

namespace qlq {

namespace {

constexpr DWORD kQueueSize = 2048;
constexpr DWORD kReadEventSlackMs = 50;
constexpr const char* kDeviceGone =
    "The serial port is gone (the device was unplugged or its driver stopped).";

using CancelIoFunction = BOOL(WINAPI*)(HANDLE);

// What the user is told when CreateFile refuses the port.
std::string OpenFailureCause(const std::string& name, DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return Format("no such port %s", name.c_str());
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return Format("%s is in use by another program", name.c_str());
        default:
            return Format("%s cannot be opened (error %lu)", name.c_str(), static_cast<unsigned long>(error));
    }
}

// The errors with which a communications device answers once it has been removed or its line has
// hung up (a pseudo-terminal under Wine: ERROR_BROKEN_PIPE reading, ERROR_NOT_READY writing).
bool IsDeviceGone(DWORD error) {
    switch (error) {
        case ERROR_ACCESS_DENIED:
        case ERROR_BAD_COMMAND:
        case ERROR_BROKEN_PIPE:
        case ERROR_NOT_READY:
        case ERROR_GEN_FAILURE:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEVICE_REMOVED:
        case ERROR_FILE_NOT_FOUND:
        case ERROR_INVALID_HANDLE:
            return true;
        default:
            return false;
    }
}

class PDataPortRs232Win32 final : public PDataPortRs232 {
  public:
    explicit PDataPortRs232Win32(uint32_t flags) : PDataPortRs232(flags) {}
    ~PDataPortRs232Win32() override { ClosePort(); }

    bool OpenPort(const std::string& name) override;
    void ClosePort() override;
    bool Read(uint8_t* buffer, uint32_t capacity, uint32_t* received, uint32_t timeoutMs) override;
    bool Write(const uint8_t* buffer, uint32_t length) override;
    bool Flush() override;
    bool SetLineSettings(uint32_t baudRate, uint32_t unused1, uint32_t parity, uint32_t unused2,
                         bool rtsFlag) override;

  private:
    bool Asynchronous() const { return (GetFlags() & DATAPORT_NO_ASYNC_IO) == 0; }
    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    bool ReadOverlapped(uint8_t* buffer, uint32_t capacity, uint32_t* received, uint32_t timeoutMs);
    bool WriteOverlapped(const uint8_t* buffer, uint32_t length);
    bool ReadBlocking(uint8_t* buffer, uint32_t capacity, uint32_t* received, uint32_t timeoutMs);
    bool WriteBlocking(const uint8_t* buffer, uint32_t length);
    // t = 0: a read returns at once with what has arrived; otherwise as soon as one byte has
    // arrived, or after t ms with nothing. A failed wait-t setting falls back to the immediate one.
    bool SetReadTimeout(uint32_t timeoutMs);
    // The read time-outs as given; the write time-outs follow from the I/O path.
    bool SetCommTimeoutValues(DWORD interval, DWORD multiplier, DWORD constant);
    // Logs a failed call; a device that has gone ends the link.
    bool Failed(const char* format, DWORD error) {
        DataPortLogSystemError(error, format, static_cast<unsigned long>(error));
        if (IsDeviceGone(error))
            MarkLinkLost(kDeviceGone);
        return false;
    }
    void CloseHandles();

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    HANDLE event_ = INVALID_HANDLE_VALUE;
    CancelIoFunction cancelIo_ = nullptr;
};

bool PDataPortRs232Win32::OpenPort(const std::string& name) {
    if (!CheckOpenRequest(IsOpen(), name))
        return false;
    cancelIo_ = reinterpret_cast<CancelIoFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CancelIo")));
    event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event_ == nullptr) {
        event_ = INVALID_HANDLE_VALUE;
        DataPortLogSystemError(GetLastError(), "CreateEvent() failed. GetLastError() = %lu.\n",
                               static_cast<unsigned long>(GetLastError()));
        return false;
    }
    const std::string path = "\\\\.\\" + name;
    const std::u16string widePath = Utf8ToWide(path);
    handle_ = CreateFileW(reinterpret_cast<const wchar_t*>(widePath.c_str()), GENERIC_READ | GENERIC_WRITE, 0,
                          nullptr, OPEN_EXISTING, Asynchronous() ? FILE_FLAG_OVERLAPPED : 0, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        CloseHandles();
        DataPortLogSystemError(error, "CreateFile(\"%s\") failed. GetLastError() = %lu.\n", path.c_str(),
                               static_cast<unsigned long>(error));
        RecordDataPortOpenFailure(OpenFailureCause(name, error));
        return false;
    }
    DWORD errors = 0;
    COMSTAT status;
    ClearCommError(handle_, &errors, &status);
    if (!SetupComm(handle_, kQueueSize, kQueueSize) || !SetCommTimeoutValues(MAXDWORD, 0, 0)) {
        CloseHandles();
        return false;
    }
    SetOpened(name);
    return true;
}

void PDataPortRs232Win32::CloseHandles() {
    if (handle_ != INVALID_HANDLE_VALUE)
        CloseHandle(handle_);
    if (event_ != INVALID_HANDLE_VALUE)
        CloseHandle(event_);
    handle_ = INVALID_HANDLE_VALUE;
    event_ = INVALID_HANDLE_VALUE;
}

void PDataPortRs232Win32::ClosePort() {
    CloseHandles();
    cancelIo_ = nullptr;
}

bool PDataPortRs232Win32::SetCommTimeoutValues(DWORD interval, DWORD multiplier, DWORD constant) {
    COMMTIMEOUTS timeouts;
    if (!GetCommTimeouts(handle_, &timeouts))
        return Failed("GetCommTimeouts() failed. GetLastError() = %lu.\n", GetLastError());
    timeouts.ReadIntervalTimeout = interval;
    timeouts.ReadTotalTimeoutMultiplier = multiplier;
    timeouts.ReadTotalTimeoutConstant = constant;
    // The overlapped path cancels a write after its bound itself; a blocking write has only the
    // driver's write time-out to end it, or a stalled line would hold the call for ever.
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = Asynchronous() ? 0 : kSerialWriteBoundMs;
    if (!SetCommTimeouts(handle_, &timeouts))
        return Failed("SetCommTimeouts() failed. GetLastError() = %lu.\n", GetLastError());
    return true;
}

bool PDataPortRs232Win32::SetReadTimeout(uint32_t timeoutMs) {
    if (timeoutMs == 0)
        return SetCommTimeoutValues(MAXDWORD, 0, 0);
    if (SetCommTimeoutValues(MAXDWORD, MAXDWORD, timeoutMs))
        return true;
    SetCommTimeoutValues(MAXDWORD, 0, 0);
    return false;
}

bool PDataPortRs232Win32::Read(uint8_t* buffer, uint32_t capacity, uint32_t* received, uint32_t timeoutMs) {
    if (!IsOpen() || LinkLost())
        return false;
    // MAXDWORD as the read constant is outside the "return on the first byte" setting, and the
    // event wait adds its slack to the time-out: the longest wait is the one that stays inside both.
    timeoutMs = std::min<uint32_t>(timeoutMs, MAXDWORD - 1 - kReadEventSlackMs);
    return Asynchronous() ? ReadOverlapped(buffer, capacity, received, timeoutMs)
                          : ReadBlocking(buffer, capacity, received, timeoutMs);
}

bool PDataPortRs232Win32::Write(const uint8_t* buffer, uint32_t length) {
    if (!IsOpen() || LinkLost())
        return false;
    return Asynchronous() ? WriteOverlapped(buffer, length) : WriteBlocking(buffer, length);
}

bool PDataPortRs232Win32::ReadOverlapped(uint8_t* buffer, uint32_t capacity, uint32_t* received,
                                         uint32_t timeoutMs) {
    SetReadTimeout(timeoutMs);
    *received = 0;
    OVERLAPPED overlapped{};
    overlapped.hEvent = event_;
    if (!ReadFile(handle_, buffer, capacity, nullptr, &overlapped) && GetLastError() != ERROR_IO_PENDING)
        return Failed("ReadFile() failed. GetLastError() = %lu.\n", GetLastError());
    const DWORD wait = cancelIo_ != nullptr ? timeoutMs + kReadEventSlackMs : INFINITE;
    if (WaitForSingleObject(event_, wait) != WAIT_OBJECT_0) {
        DataPortLogSystemError(GetLastError(), "ReadFile() timeout. GetLastError() = %lu.\n",
                               static_cast<unsigned long>(GetLastError()));
        if (!cancelIo_(handle_))
            DataPortLogSystemError(GetLastError(), "ReadFile(),CancelIo() failed. GetLastError() = %lu.\n",
                                   static_cast<unsigned long>(GetLastError()));
    }
    DWORD count = 0;
    if (!GetOverlappedResult(handle_, &overlapped, &count, TRUE)) {
        const DWORD error = GetLastError();
        Failed("ReadFile(),GetOverlappedResult() failed. GetLastError() = %lu.\n", error);
        // A cancelled read may already hold bytes that the driver took off the line; nothing would
        // deliver them again, so they are kept.
        if (error != ERROR_OPERATION_ABORTED)
            return false;
    }
    if (count == 0 || count > capacity)
        return false;
    *received = count;
    return true;
}

bool PDataPortRs232Win32::WriteOverlapped(const uint8_t* buffer, uint32_t length) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event_;
    if (!WriteFile(handle_, buffer, length, nullptr, &overlapped) && GetLastError() != ERROR_IO_PENDING)
        return Failed("WriteFile() failed. GetLastError() = %lu.\n", GetLastError());
    const DWORD wait = cancelIo_ != nullptr ? kSerialWriteBoundMs : INFINITE;
    if (WaitForSingleObject(event_, wait) != WAIT_OBJECT_0) {
        DataPortLogSystemError(GetLastError(), "WriteFile() timeout. GetLastError() = %lu.\n",
                               static_cast<unsigned long>(GetLastError()));
        if (!cancelIo_(handle_))
            DataPortLogSystemError(GetLastError(), "WriteFile(),CancelIo() failed. GetLastError() = %lu.\n",
                                   static_cast<unsigned long>(GetLastError()));
    }
    DWORD count = 0;
    if (!GetOverlappedResult(handle_, &overlapped, &count, TRUE))
        return Failed("WriteFile(),GetOverlappedResult() failed. GetLastError() = %lu.\n", GetLastError());
    return count == length;
}

bool PDataPortRs232Win32::ReadBlocking(uint8_t* buffer, uint32_t capacity, uint32_t* received,
                                       uint32_t timeoutMs) {
    SetReadTimeout(timeoutMs);
    *received = 0;
    DWORD count = 0;
    if (!ReadFile(handle_, buffer, capacity, &count, nullptr))
        return Failed("ReadFile() failed. GetLastError() = %lu.\n", GetLastError());
    if (count == 0 || count > capacity)
        return false;
    *received = count;
    return true;
}

bool PDataPortRs232Win32::WriteBlocking(const uint8_t* buffer, uint32_t length) {
    DWORD count = 0;
    if (WriteFile(handle_, buffer, length, &count, nullptr) && count == length)
        return true;
    return Failed("WriteFile() failed. GetLastError() = %lu.\n", GetLastError());
}

bool PDataPortRs232Win32::Flush() {
    return IsOpen() && PurgeComm(handle_, PURGE_TXCLEAR | PURGE_RXCLEAR);
}

bool PDataPortRs232Win32::SetLineSettings(uint32_t baudRate, uint32_t, uint32_t parity, uint32_t, bool) {
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    if (!GetCommState(handle_, &dcb))
        return Failed("GetCommState() failed. GetLastError() = %lu.\n", GetLastError());
    dcb.BaudRate = baudRate;
    dcb.ByteSize = 8;
    dcb.StopBits = ONESTOPBIT;
    switch (parity) {
        case SERIAL_PARITY_EVEN:
            dcb.Parity = EVENPARITY;
            break;
        case SERIAL_PARITY_MARK:
            dcb.Parity = MARKPARITY;
            break;
        case SERIAL_PARITY_ODD:
            dcb.Parity = ODDPARITY;
            break;
        case SERIAL_PARITY_SPACE:
            dcb.Parity = SPACEPARITY;
            break;
        default:
            dcb.Parity = NOPARITY;
            break;
    }
    dcb.fBinary = TRUE;
    dcb.fParity = dcb.Parity != NOPARITY;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fTXContinueOnXoff = TRUE;
    if (!SetCommState(handle_, &dcb))
        return Failed("SetCommState() failed. GetLastError() = %lu.\n", GetLastError());
    return SetCommTimeoutValues(MAXDWORD, 0, 0);
}

}  // namespace

std::unique_ptr<PDataPortRs232> CreateSerialPort(uint32_t flags) {
    return std::make_unique<PDataPortRs232Win32>(flags);
}

}  // namespace qlq
