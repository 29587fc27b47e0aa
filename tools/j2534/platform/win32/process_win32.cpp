#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "dataport/usb_search.h"
#include "platform/process.h"

namespace qlq::app {
namespace {

std::atomic<bool> interrupted{false};

BOOL WINAPI OnConsoleControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
        return FALSE;
    interrupted = true;
    return TRUE;
}

std::string WideToUtf8(const std::wstring& wide) {
    if (wide.empty())
        return "";
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
    if (size <= 0)
        return "";
    std::string text(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &text[0], size, nullptr,
                        nullptr);
    return text;
}

std::wstring Utf8ToWide(const std::string& text) {
    if (text.empty())
        return L"";
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0)
        return L"";
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], size);
    return wide;
}

// One argument quoted as the C runtime splits a command line: backslashes are literal unless they
// precede a quote.
std::wstring QuotedArgument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos)
        return argument;
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

std::string SystemErrorText(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = n ? WideToUtf8(std::wstring(buffer, n)) : "error " + std::to_string(code);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
        text.pop_back();
    return text;
}

}  // namespace

std::string ExecutableDirectory() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return "";
        if (n < path.size()) {
            std::wstring text(path.data(), n);
            const size_t slash = text.find_last_of(L"\\/");
            return slash == std::wstring::npos ? "" : WideToUtf8(text.substr(0, slash));
        }
        if (path.size() >= 32768)
            return "";
        path.resize(path.size() * 2);
    }
}

// A 64-bit program can only load the 64-bit build of the library.
const char* DefaultLibraryFileName() {
    return sizeof(void*) == 8 ? "qlq464.dll" : "qlq432.dll";
}

bool FileExists(const std::string& path) {
    const int count = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    if (count <= 0)
        return false;
    std::wstring wide(static_cast<size_t>(count), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, &wide[0], count);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

char PathSeparator() {
    return '\\';
}

const char* UsbBulkKind() {
    return "WinUSB";
}

std::string UsbBulkSearchText() {
    return std::string("no WinUSB device of interface class ") + kFamilyInterfaceGuid;
}

bool StandardOutputIsTerminal() {
    return _isatty(_fileno(stdout)) != 0;
}

void InstallInterruptHandler() {
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool InterruptRequested() {
    return interrupted.load();
}

bool RunHelperProgram(const std::string& program, const std::vector<std::string>& arguments,
                      uint32_t timeoutMs, std::string* output, std::string* error) {
    constexpr size_t kMaxOutput = 64 * 1024;
    std::wstring commandLine = QuotedArgument(Utf8ToWide(program));
    for (const std::string& a : arguments) commandLine += L" " + QuotedArgument(Utf8ToWide(a));
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return *error = "cannot create a pipe: " + SystemErrorText(GetLastError()), false;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');
    const BOOL started =
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    const DWORD startError = GetLastError();
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        return *error = "cannot run " + program + ": " + SystemErrorText(startError), false;
    }
    output->clear();
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    bool timedOut = false;
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr))
            break;  // the helper closed its end
        if (available > 0) {
            char buffer[4096];
            DWORD n = 0;
            if (!ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) || n == 0)
                break;
            if (output->size() < kMaxOutput)
                output->append(buffer, n);
            continue;
        }
        if (GetTickCount64() >= deadline) {
            timedOut = true;
            break;
        }
        Sleep(10);
    }
    CloseHandle(readEnd);
    // A helper that closed its output may still run: it gets the rest of the time, then is ended.
    if (!timedOut) {
        const ULONGLONG now = GetTickCount64();
        timedOut = WaitForSingleObject(process.hProcess, now < deadline ? DWORD(deadline - now) : 0) !=
                   WAIT_OBJECT_0;
    }
    if (timedOut) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    if (timedOut)
        return *error = program + " did not finish within " + std::to_string(timeoutMs) + " ms", false;
    if (code != 0)
        return *error = program + " exited with status " + std::to_string(code), false;
    return true;
}

}  // namespace qlq::app
