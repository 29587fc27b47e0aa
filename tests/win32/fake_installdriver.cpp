// Stands in for the driver helper in the Wine test of the driver installation: it appends its
// arguments, and what it finds at the INF path, to the file QLQ_FAKE_HELPER_REPORT names, one
// line per start, and exits with the code QLQ_FAKE_HELPER_EXIT gives (decimal or 0x hex; 0 unset).
// With QLQ_FAKE_HELPER_SLEEP_MS it is a helper that hangs: its line ends with "|pid=" and its process
// ID, and it sleeps that long before it exits.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    const wchar_t* report = _wgetenv(L"QLQ_FAKE_HELPER_REPORT");
    const wchar_t* exitText = _wgetenv(L"QLQ_FAKE_HELPER_EXIT");
    if (report) {
        FILE* out = _wfopen(report, L"a");
        if (!out)
            return 1000;
        std::fwprintf(out, L"argv0=%ls", argv[0]);
        for (int i = 1; i < argc; ++i) std::fwprintf(out, L"|%ls", argv[i]);
        long long infSize = -1;
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (argc > 1 && GetFileAttributesExW(argv[1], GetFileExInfoStandard, &data))
            infSize = (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        std::fwprintf(out, L"|infsize=%lld", infSize);
        if (_wgetenv(L"QLQ_FAKE_HELPER_SLEEP_MS"))
            std::fwprintf(out, L"|pid=%lu", GetCurrentProcessId());
        std::fwprintf(out, L"\n");
        std::fclose(out);
    }
    if (const wchar_t* sleepText = _wgetenv(L"QLQ_FAKE_HELPER_SLEEP_MS"))
        Sleep(std::wcstoul(sleepText, nullptr, 0));
    return exitText ? static_cast<int>(std::wcstoul(exitText, nullptr, 0)) : 0;
}
