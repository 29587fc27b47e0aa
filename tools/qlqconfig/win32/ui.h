#pragma once
// Small helpers for the window's controls: creating them at 96-DPI coordinates scaled to the
// window's DPI, and their texts in UTF-8.
#include <windows.h>

#include <string>

namespace qlq::config {

// Where a control goes, in 96-DPI units.
struct Box {
    int x, y, width, height;
};

class Ui {
  public:
    explicit Ui(HWND window) : window_(window) {}

    // Re-reads the window's DPI and makes the message font for it.
    void UpdateDpi();
    int Scale(int units) const { return MulDiv(units, dpi_, 96); }

    // A child control of the window's class `kind` (L"BUTTON", WC_LISTBOXW, ...).
    HWND Create(const wchar_t* kind, int id, const std::string& text, DWORD style, DWORD exStyle = 0);
    void Place(HWND control, const Box& box) const;

    HWND window() const { return window_; }
    HFONT font() const { return font_; }
    ~Ui();

  private:
    HWND window_;
    int dpi_ = 96;
    HFONT font_ = nullptr;
};

std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);

void SetText(HWND control, const std::string& utf8);
std::string GetText(HWND control);
// Line ends as an edit control shows them ("\r\n").
std::string WithCrLf(const std::string& text);

bool IsChecked(HWND button);
void SetChecked(HWND button, bool checked);

}  // namespace qlq::config
