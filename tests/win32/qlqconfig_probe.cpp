// Drives the configuration application's window from another process, as a test or a screen
// capture needs it: through Win32 messages to the controls named in control_ids.h, waiting for
// texts to appear rather than for fixed times. Commands run in the order given:
//   env NAME VALUE            set a variable for the programs started after it
//   start PROGRAM.exe         start the application (not waited for) and wait for its window
//   run PROGRAM.exe [ARG...] --  run a program to its end; fails when its exit code is not 0
//   page N                    show page N (0 Device, 1 Trace, 2 Bus)
//   click CONTROL             the control's command, as a click sends it
//   check CONTROL 0|1         set a check box and send its click
//   set-text CONTROL TEXT     replace an edit control's text
//   text CONTROL              print the control's text
//   wait-text CONTROL TEXT S  wait up to S seconds until the control's text holds TEXT
//   wait-changes CONTROL N S  wait up to S seconds until the control's text has changed N times
//   alive S                   the window answers a message within S seconds
//   close                     close the window and wait for the program to end
// Exits 0 when every command worked; otherwise prints why and exits 1.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "control_ids.h"

namespace {

constexpr UINT kSelectPage = WM_APP + 2;  // the window's own message for switching pages

struct ControlName {
    const char* name;
    int id;
};

const ControlName kControls[] = {
#define QLQCONFIG_CONTROL_NAME(name, id) {#name, id},
    QLQCONFIG_CONTROLS(QLQCONFIG_CONTROL_NAME)
#undef QLQCONFIG_CONTROL_NAME
};

HWND window = nullptr;
HANDLE process = nullptr;

std::wstring Wide(const char* text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
    out.resize(out.size() - 1);
    return out;
}

std::string Utf8(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

bool Fail(const std::string& why) {
    std::fprintf(stderr, "qlqconfig_probe: %s\n", why.c_str());
    return false;
}

bool FindMainWindow(DWORD seconds) {
    for (DWORD waited = 0; waited <= seconds * 10; ++waited) {
        window = FindWindowW(QLQCONFIG_WINDOW_CLASS, nullptr);
        if (window)
            return true;
        Sleep(100);
    }
    return Fail("no window of class QlqConfigMainWindow");
}

HWND Control(const char* name) {
    if (!window && !FindMainWindow(30))
        return nullptr;
    for (const ControlName& c : kControls) {
        if (std::strcmp(c.name, name) != 0)
            continue;
        // The window is found as soon as it exists; its pages create their controls after it.
        for (int tenth = 0; tenth <= 300; ++tenth) {
            if (HWND control = GetDlgItem(window, c.id))
                return control;
            Sleep(100);
        }
        Fail(std::string("the window has no control ") + name + " after 30 s");
        return nullptr;
    }
    Fail(std::string("no control named ") + name);
    return nullptr;
}

std::string TextOf(HWND control) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(control, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length))
        return "(the window does not answer)";
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(control, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                        SMTO_ABORTIFHUNG, 5000, &copied);
    text.resize(copied);
    return Utf8(text);
}

void Command(HWND control, int code) {
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), code),
                 reinterpret_cast<LPARAM>(control));
}

bool StartProgram(std::wstring commandLine, bool wait) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info))
        return Fail("cannot start " + Utf8(commandLine));
    CloseHandle(info.hThread);
    if (!wait) {
        process = info.hProcess;
        return FindMainWindow(60);
    }
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    return code == 0 || Fail(Utf8(commandLine) + " exited with " + std::to_string(code));
}

std::wstring Quoted(const char* arg) {
    return L"\"" + Wide(arg) + L"\"";
}

bool WaitText(HWND control, const char* wanted, int seconds) {
    std::string text;
    for (int tenth = 0; tenth <= seconds * 10; ++tenth) {
        text = TextOf(control);
        if (text.find(wanted) != std::string::npos) {
            std::printf("%s\n", text.c_str());
            return true;
        }
        Sleep(100);
    }
    return Fail(std::string("waited ") + std::to_string(seconds) + " s for \"" + wanted +
                "\"; the text is \"" + text + "\"");
}

bool WaitChanges(HWND control, int count, int seconds) {
    std::string text = TextOf(control);
    int changes = 0;
    for (int tenth = 0; tenth <= seconds * 10 && changes < count; ++tenth) {
        Sleep(100);
        const std::string now = TextOf(control);
        if (now != text) {
            ++changes;
            text = now;
        }
    }
    return changes >= count || Fail("the text changed " + std::to_string(changes) + " times in " +
                                    std::to_string(seconds) + " s; it is \"" + text + "\"");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<const char*> args(argv + 1, argv + argc);
    size_t i = 0;
    const auto need = [&](size_t n) { return i + n <= args.size(); };
    while (i < args.size()) {
        const std::string command = args[i++];
        bool ok = false;
        if (command == "env" && need(2)) {
            ok = SetEnvironmentVariableW(Wide(args[i]).c_str(), Wide(args[i + 1]).c_str());
            i += 2;
        } else if (command == "start" && need(1)) {
            ok = StartProgram(Quoted(args[i++]), false);
        } else if (command == "run" && need(1)) {
            std::wstring line;
            while (i < args.size() && std::strcmp(args[i], "--") != 0)
                line += (line.empty() ? L"" : L" ") + Quoted(args[i++]);
            ++i;
            ok = StartProgram(line, true);
        } else if (command == "page" && need(1)) {
            ok = FindMainWindow(30) && SendMessageW(window, kSelectPage, std::atoi(args[i++]), 0) == 0;
        } else if (command == "click" && need(1)) {
            HWND control = Control(args[i++]);
            if ((ok = control != nullptr))
                Command(control, BN_CLICKED);
        } else if (command == "check" && need(2)) {
            HWND control = Control(args[i]);
            if ((ok = control != nullptr)) {
                SendMessageW(control, BM_SETCHECK, std::atoi(args[i + 1]) ? BST_CHECKED : BST_UNCHECKED, 0);
                Command(control, BN_CLICKED);
            }
            i += 2;
        } else if (command == "set-text" && need(2)) {
            HWND control = Control(args[i]);
            ok = control &&
                 SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Wide(args[i + 1]).c_str()));
            i += 2;
        } else if (command == "text" && need(1)) {
            HWND control = Control(args[i++]);
            if ((ok = control != nullptr))
                std::printf("%s\n", TextOf(control).c_str());
        } else if (command == "wait-text" && need(3)) {
            HWND control = Control(args[i]);
            ok = control && WaitText(control, args[i + 1], std::atoi(args[i + 2]));
            i += 3;
        } else if (command == "wait-changes" && need(3)) {
            HWND control = Control(args[i]);
            ok = control && WaitChanges(control, std::atoi(args[i + 1]), std::atoi(args[i + 2]));
            i += 3;
        } else if (command == "alive" && need(1)) {
            DWORD_PTR result = 0;
            ok = FindMainWindow(5) && (SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG,
                                                           1000 * std::atoi(args[i]), &result) ||
                                       Fail("the window does not answer"));
            ++i;
        } else if (command == "close") {
            ok = FindMainWindow(5);
            if (ok) {
                DWORD pid = 0;
                GetWindowThreadProcessId(window, &pid);
                HANDLE owner = process ? process : OpenProcess(SYNCHRONIZE, FALSE, pid);
                PostMessageW(window, WM_CLOSE, 0, 0);
                ok = owner &&
                     (WaitForSingleObject(owner, 30000) == WAIT_OBJECT_0 || Fail("the program did not end"));
            }
        } else {
            ok = Fail("bad command or arguments: " + command);
        }
        std::fflush(stdout);
        if (!ok)
            return 1;
    }
    return 0;
}
