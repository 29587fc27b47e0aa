#include "common/platform/shared_library.h"

#include <windows.h>

#include <cstdio>

namespace qlq {
namespace {

std::wstring Widen(const std::string& text) {
    // MultiByteToWideChar treats a length of zero as an error, so empty text is answered here.
    if (text.empty())
        return std::wstring();
    // The first call only measures and the second fills. With an explicit length no terminator is
    // counted, so the string gets exactly the converted characters.
    int count = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(count), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], count);
    return wide;
}

std::string Narrow(const wchar_t* text, int length) {
    int count = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(count), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, &narrow[0], count, nullptr, nullptr);
    return narrow;
}

std::string SystemErrorText(DWORD code) {
    wchar_t* buffer = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer) {
        while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n' ||
                              buffer[length - 1] == L' ' || buffer[length - 1] == L'.')) {
            --length;
        }
        text = Narrow(buffer, static_cast<int>(length));
    }
    if (buffer)
        LocalFree(buffer);
    char codeText[32];
    std::snprintf(codeText, sizeof codeText, "error %lu", static_cast<unsigned long>(code));
    return text.empty() ? codeText : text + " (" + codeText + ")";
}

}  // namespace

ModuleHandle LoadModule(const std::string& path, std::string* error) {
    HMODULE module = LoadLibraryW(Widen(path).c_str());
    if (!module)
        *error = SystemErrorText(GetLastError());
    return module;
}

ExportAddress FindExport(ModuleHandle module, const char* name) {
    return reinterpret_cast<ExportAddress>(GetProcAddress(static_cast<HMODULE>(module), name));
}

ExportAddress FindExportByOrdinal(ModuleHandle module, unsigned ordinal) {
    // Ordinals are 16-bit; a larger value would be read as a name pointer.
    if (ordinal == 0 || ordinal > 0xFFFF)
        return nullptr;
    // The ordinal travels in the low word of the name pointer with the upper bits zero, which is
    // how GetProcAddress tells it from a name.
    return reinterpret_cast<ExportAddress>(
        GetProcAddress(static_cast<HMODULE>(module), MAKEINTRESOURCEA(static_cast<WORD>(ordinal))));
}

void UnloadModule(ModuleHandle module) {
    if (module)
        FreeLibrary(static_cast<HMODULE>(module));
}

}  // namespace qlq
