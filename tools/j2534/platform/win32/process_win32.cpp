#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "dataport/usb_search.h"
#include "platform/process.h"

namespace qlq::app {
namespace {

std::atomic<bool> interrupted{false};

// Windows calls this on a thread of its own, so the flag is atomic. TRUE stops the default handler
// from ending the process; other events, such as closing the console, are passed on with FALSE.
BOOL WINAPI OnConsoleControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
        return FALSE;
    interrupted = true;
    return TRUE;
}

std::string WideToUtf8(const std::wstring& wide) {
    if (wide.empty())
        return "";
    // The first call just measures. As the length is passed explicitly, no terminating zero is
    // counted.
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
        // A result equal to the buffer size means the path was cut, so the buffer is doubled, from
        // 260 up to 33280 characters, before giving up.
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

std::string ResolveProgram(const std::string& program, std::string* error) {
    if (program.empty())
        return *error = "no program named", "";
    const std::wstring name = Utf8ToWide(program);
    std::vector<wchar_t> found(MAX_PATH);
    for (;;) {
        const DWORD n = SearchPathW(nullptr, name.c_str(), L".exe", static_cast<DWORD>(found.size()),
                                    found.data(), nullptr);
        if (n == 0)
            return *error = program + ": no such file", "";
        if (n < found.size())
            break;
        found.resize(n + 1);
    }
    const std::wstring path(found.data());
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return *error = WideToUtf8(path) + " is a directory", "";
    return WideToUtf8(path);
}

bool RunHelperProgram(const std::string& path, const std::vector<std::string>& arguments, uint32_t timeoutMs,
                      std::string* output, std::string* error) {
    constexpr size_t kMaxOutput = 64 * 1024;
    std::wstring commandLine = QuotedArgument(Utf8ToWide(path));
    for (const std::string& a : arguments) commandLine += L" " + QuotedArgument(Utf8ToWide(a));
    // The job holds every process the helper starts, so that one call ends them all.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job)
        return *error = "cannot create a job object: " + SystemErrorText(GetLastError()), false;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        CloseHandle(job);
        return *error = "cannot create a pipe: " + SystemErrorText(GetLastError()), false;
    }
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
    const std::wstring application = Utf8ToWide(path);
    const BOOL started = CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE,
                                        CREATE_SUSPENDED, nullptr, nullptr, &startup, &process);
    const DWORD startError = GetLastError();
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        CloseHandle(job);
        return *error = "cannot run " + path + ": " + SystemErrorText(startError), false;
    }
    AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
    output->clear();
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    bool timedOut = false, interrupted = false;
    for (;;) {
        // Checked before the read: what the program wrote before it ended is in the pipe by then.
        const bool ended = WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0;
        // A bounded number of reads per turn (far more than the pipe holds once the program ended),
        // so that something it left writing cannot hold this loop.
        DWORD available = 0;
        for (int reads = 0;
             reads < 64 && PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available > 0;
             ++reads) {
            char buffer[4096];
            DWORD n = 0;
            if (!ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) || n == 0)
                break;
            if (output->size() < kMaxOutput)
                output->append(buffer, std::min<size_t>(n, kMaxOutput - output->size()));
        }
        if (ended)
            break;
        if (InterruptRequested()) {
            interrupted = true;
            break;
        }
        if (GetTickCount64() >= deadline) {
            timedOut = true;
            break;
        }
        WaitForSingleObject(process.hProcess, 10);
    }
    CloseHandle(readEnd);
    // The program, or what it left running, is not needed any more.
    TerminateJobObject(job, 1);
    if (timedOut || interrupted)
        TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    CloseHandle(job);
    if (interrupted)
        return *error = path + " was stopped: interrupted", false;
    if (timedOut)
        return *error = path + " did not finish within " + std::to_string(timeoutMs) + " ms", false;
    if (code != 0)
        return *error = path + " exited with status " + std::to_string(code), false;
    return true;
}

}  // namespace qlq::app
