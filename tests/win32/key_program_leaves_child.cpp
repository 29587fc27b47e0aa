// A key program as some Windows tools are: it prints the q4sim ECU's key for LEVEL SEED and exits
// at once, but first starts a copy of itself ("hold") that inherits its standard output and runs
// on for a minute. The caller must take the key when the program ends, not when the output closes.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "hold") == 0) {
        Sleep(60000);
        return 0;
    }
    if (argc != 3)
        return 2;
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    wchar_t line[MAX_PATH + 16];
    _snwprintf(line, MAX_PATH + 16, L"\"%ls\" hold", self);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(self, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child))
        return 3;
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    const unsigned long s = std::strtoul(argv[2], nullptr, 16);
    const unsigned long key = (((s << 7) | (s >> 25)) & 0xFFFFFFFFul) ^ 0x5A3C9E1Ful;
    std::printf("%08lX\n", key);
    return 0;
}
