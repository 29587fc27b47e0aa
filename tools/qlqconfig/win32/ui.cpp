/*
 * Creates and lays out the child controls of one window and moves their texts between UTF-8 and
 * the wide strings of the Win32 API. UpdateDpi sets the scale and the font that Create and Place
 * then use, so it has to run first, and again when the DPI changes; Place must then follow for
 * each control.
 */
#include "ui.h"

#include "foundation/wide_string.h"

namespace qlq::config {
namespace {

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);

int WindowDpi(HWND window) {
    // Windows 10 knows each monitor's DPI; earlier versions have one for the whole screen.
    static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    // A result of 0 means the window handle was not valid; the screen's DPI then serves, as it
    // does where the function does not exist.
    if (getDpiForWindow) {
        if (const UINT dpi = getDpiForWindow(window))
            return static_cast<int>(dpi);
    }
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

}  // namespace

void Ui::UpdateDpi() {
    dpi_ = WindowDpi(window_);
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    LOGFONTW font = metrics.lfMessageFont;
    // Negative means character height, not cell height: 9 points give -12 at 96 DPI and -18 at
    // 144.
    font.lfHeight = -MulDiv(9, dpi_, 72);
    // Controls keep the deleted handle until Place sends them the new font.
    if (font_)
        DeleteObject(font_);
    font_ = CreateFontIndirectW(&font);
}

Ui::~Ui() {
    if (font_)
        DeleteObject(font_);
}

HWND Ui::Create(const wchar_t* kind, int id, const std::string& text, DWORD style, DWORD exStyle) {
    HWND control = CreateWindowExW(exStyle, kind, Wide(text).c_str(), WS_CHILD | style, 0, 0, 0, 0, window_,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                   GetModuleHandleW(nullptr), nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return control;
}

void Ui::Place(HWND control, const Box& box) const {
    SetWindowPos(control, nullptr, Scale(box.x), Scale(box.y), Scale(box.width), Scale(box.height),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
}

std::wstring Wide(const std::string& utf8) {
    return Utf8ToWString(utf8);
}
std::string Utf8(const std::wstring& wide) {
    return WStringToUtf8(wide);
}

void SetText(HWND control, const std::string& utf8) {
    SetWindowTextW(control, Wide(utf8).c_str());
}

std::string GetText(HWND control) {
    // One more for the terminating NUL, which GetWindowTextW writes but does not count; the resize
    // then cuts it off.
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return Utf8(text);
}

std::string WithCrLf(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A "\n" that already follows a "\r" is left alone, so converting a text twice changes
        // nothing more.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return out;
}

bool IsChecked(HWND button) {
    return SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED;
}
void SetChecked(HWND button, bool checked) {
    SendMessageW(button, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

}  // namespace qlq::config
