// Serial lines over the Windows communications devices. Reads are timed by the communications
// time-outs (COMMTIMEOUTS); overlapped I/O is the normal path, with one manual-reset event for every
// transfer, and plain blocking calls the other.
#include "dataport/platform/serial_line.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>

#include "foundation/format.h"
#include "foundation/time_text.h"

namespace qlq {
namespace serial_line {

const Naming kNaming = Naming::CommDevice;
const char* const kDeviceFolder = "\\\\.\\";
const char* const kErrorName = "GetLastError()";

struct Line {
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
    // Without it an overlapped transfer cannot be cut short, so its wait has no limit.
    BOOL(WINAPI* CancelIo)(HANDLE) = nullptr;
    bool overlapped = true;
    DWORD writeBoundMs = 0;
    DWORD readTimeoutMs = 0;
    OVERLAPPED transfer{};
    const char* transferCall = "";  // what started the transfer: "ReadFile" or "WriteFile"
};

namespace {

constexpr DWORD kQueueSize = 2048;
// The event wait of an overlapped read outlasts the driver's read time-out by this much, so the
// driver ends the read and the cancel acts only when it does not.
constexpr DWORD kReadEventSlackMs = 50;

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

Cause OpenCause(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return Cause::NoDevice;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return Cause::InUse;
        default:
            return Cause::Refused;
    }
}

Status Fail(Failure* failure, std::string call, DWORD error, Cause cause) {
    failure->call = std::move(call);
    failure->error = error;
    failure->cause = cause;
    return Status::Failed;
}

Status Fail(Failure* failure, std::string call, DWORD error) {
    return Fail(failure, std::move(call), error, IsDeviceGone(error) ? Cause::DeviceGone : Cause::Other);
}

// The read time-outs as given; the write time-outs follow from the I/O path: the overlapped path
// cancels a write after its bound itself, a blocking write has only the driver's write time-out to
// end it, or a stalled line would hold the call for ever.
Status SetCommTimeoutValues(Line& line, DWORD interval, DWORD multiplier, DWORD constant, Failure* failure) {
    COMMTIMEOUTS timeouts;
    if (!GetCommTimeouts(line.handle, &timeouts))
        return Fail(failure, "GetCommTimeouts()", GetLastError());
    timeouts.ReadIntervalTimeout = interval;
    timeouts.ReadTotalTimeoutMultiplier = multiplier;
    timeouts.ReadTotalTimeoutConstant = constant;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = line.overlapped ? 0 : line.writeBoundMs;
    if (!SetCommTimeouts(line.handle, &timeouts))
        return Fail(failure, "SetCommTimeouts()", GetLastError());
    return Status::Ok;
}

// The transfer just started on the line's event: its result, or Pending when waitMs ran out first.
Status AwaitTransfer(Line& line, DWORD waitMs, uint32_t* count, Failure* failure) {
    if (WaitForSingleObject(line.event, line.CancelIo != nullptr ? waitMs : INFINITE) == WAIT_OBJECT_0)
        return GetResult(line, count, failure);
    failure->call = Format("%s()", line.transferCall);
    failure->error = GetLastError();
    failure->cause = Cause::Other;
    return Status::Pending;
}

OVERLAPPED* StartTransfer(Line& line, const char* call) {
    line.transfer = OVERLAPPED{};
    line.transfer.hEvent = line.event;
    line.transferCall = call;
    return &line.transfer;
}

}  // namespace

void LineCloser::operator()(Line* line) const {
    if (line->handle != INVALID_HANDLE_VALUE)
        CloseHandle(line->handle);
    if (line->event != nullptr)
        CloseHandle(line->event);
    delete line;
}

Status Open(const std::string& path, const OpenOptions& options, OpenLine* line, Failure* failure) {
    OpenLine opening(new Line);
    opening->overlapped = options.overlapped;
    opening->writeBoundMs = options.writeBoundMs;
    opening->CancelIo = reinterpret_cast<BOOL(WINAPI*)(HANDLE)>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CancelIo")));
    opening->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (opening->event == nullptr)
        return Fail(failure, "CreateEvent()", GetLastError(), Cause::Other);
    const std::u16string widePath = Utf8ToWide(path);
    opening->handle =
        CreateFileW(reinterpret_cast<const wchar_t*>(widePath.c_str()), GENERIC_READ | GENERIC_WRITE, 0,
                    nullptr, OPEN_EXISTING, options.overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
    if (opening->handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return Fail(failure, Format("CreateFile(\"%s\")", path.c_str()), error, OpenCause(error));
    }
    DWORD errors = 0;
    COMSTAT status;
    ClearCommError(opening->handle, &errors, &status);
    if (!SetupComm(opening->handle, kQueueSize, kQueueSize))
        return Fail(failure, "SetupComm()", GetLastError(), Cause::Other);
    const Status timeouts = SetReadTimeout(*opening, 0, failure);
    if (timeouts != Status::Ok)
        return timeouts;
    *line = std::move(opening);
    return Status::Ok;
}

Status SetLineSettings(Line& line, uint32_t baudRate, Parity parity, Failure* failure) {
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    if (!GetCommState(line.handle, &dcb))
        return Fail(failure, "GetCommState()", GetLastError());
    dcb.BaudRate = baudRate;
    dcb.ByteSize = 8;
    dcb.StopBits = ONESTOPBIT;
    switch (parity) {
        case Parity::Even:
            dcb.Parity = EVENPARITY;
            break;
        case Parity::Mark:
            dcb.Parity = MARKPARITY;
            break;
        case Parity::Odd:
            dcb.Parity = ODDPARITY;
            break;
        case Parity::Space:
            dcb.Parity = SPACEPARITY;
            break;
        case Parity::None:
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
    if (!SetCommState(line.handle, &dcb))
        return Fail(failure, "SetCommState()", GetLastError());
    return SetReadTimeout(line, 0, failure);
}

Status SetReadTimeout(Line& line, uint32_t timeoutMs, Failure* failure) {
    // MAXDWORD as the read constant is outside the "return on the first byte" setting, and the event
    // wait adds its slack to the time-out: the longest wait is the one that stays inside both.
    line.readTimeoutMs = std::min<DWORD>(timeoutMs, MAXDWORD - 1 - kReadEventSlackMs);
    if (line.readTimeoutMs == 0)
        return SetCommTimeoutValues(line, MAXDWORD, 0, 0, failure);
    return SetCommTimeoutValues(line, MAXDWORD, MAXDWORD, line.readTimeoutMs, failure);
}

Status Read(Line& line, uint8_t* buffer, uint32_t capacity, uint32_t* count, Failure* failure) {
    DWORD n = 0;
    if (!line.overlapped) {
        if (!ReadFile(line.handle, buffer, capacity, &n, nullptr))
            return Fail(failure, "ReadFile()", GetLastError());
        *count = n;
        return Status::Ok;
    }
    if (!ReadFile(line.handle, buffer, capacity, nullptr, StartTransfer(line, "ReadFile")) &&
        GetLastError() != ERROR_IO_PENDING)
        return Fail(failure, "ReadFile()", GetLastError());
    return AwaitTransfer(line, line.readTimeoutMs + kReadEventSlackMs, count, failure);
}

Status Write(Line& line, const uint8_t* buffer, uint32_t length, uint32_t waitMs, uint32_t* count,
             Failure* failure) {
    DWORD n = 0;
    if (!line.overlapped) {
        // The driver's write time-out ends a write the line does not take; a short count is that.
        if (!WriteFile(line.handle, buffer, length, &n, nullptr) || n != length)
            return Fail(failure, "WriteFile()", GetLastError());
        *count = n;
        return Status::Ok;
    }
    if (!WriteFile(line.handle, buffer, length, nullptr, StartTransfer(line, "WriteFile")) &&
        GetLastError() != ERROR_IO_PENDING)
        return Fail(failure, "WriteFile()", GetLastError());
    return AwaitTransfer(line, waitMs, count, failure);
}

bool Cancel(Line& line, Failure* failure) {
    if (line.CancelIo == nullptr || line.CancelIo(line.handle))
        return true;
    Fail(failure, Format("%s(),CancelIo()", line.transferCall), GetLastError());
    return false;
}

Status GetResult(Line& line, uint32_t* count, Failure* failure) {
    DWORD n = 0;
    const BOOL done = GetOverlappedResult(line.handle, &line.transfer, &n, TRUE);
    // A cancelled transfer may have moved bytes already; the count says how many.
    *count = n;
    if (done)
        return Status::Ok;
    const DWORD error = GetLastError();
    Fail(failure, Format("%s(),GetOverlappedResult()", line.transferCall), error);
    return error == ERROR_OPERATION_ABORTED ? Status::Cancelled : Status::Failed;
}

bool Purge(Line& line) {
    return PurgeComm(line.handle, PURGE_TXCLEAR | PURGE_RXCLEAR) != 0;
}

}  // namespace serial_line
}  // namespace qlq
