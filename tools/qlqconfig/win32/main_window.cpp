#include "main_window.h"

#include <windows.h>
// after windows.h, which it needs
#include <commctrl.h>

#include <array>
#include <memory>

#include "app_context.h"
#include "control_ids.h"

namespace qlq::config {
namespace {

constexpr int kClientWidth = 700;  // at 96 DPI
constexpr int kClientHeight = 480;

struct MainWindow {
    explicit MainWindow(HWND window) : app(window) {}
    AppContext app;
    std::array<std::unique_ptr<Page>, 3> pages;
    int current = 0;

    void Create() {
        app.ui.UpdateDpi();
        app.ui.Create(WC_TABCONTROLW, kIdTabs, "", WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS);
        app.ui.Create(L"STATIC", kIdStatus, "", WS_VISIBLE | SS_ENDELLIPSIS | SS_NOPREFIX, WS_EX_STATICEDGE);
        app.libraryLocation = LocateLibrary();
        if (app.libraryLocation.path.empty())
            app.libraryProblem = "No library to load: " + app.libraryLocation.source;
        else
            app.library = PassThruLibrary::Load(app.libraryLocation.path, &app.libraryProblem);
        pages = {MakeDevicePage(app), MakeTracePage(app), MakeBusPage(app)};
        HWND tabs = GetDlgItem(app.window, kIdTabs);
        for (size_t i = 0; i < pages.size(); ++i) {
            std::wstring title = Wide(pages[i]->title());
            TCITEMW item{};
            item.mask = TCIF_TEXT;
            item.pszText = title.data();
            SendMessageW(tabs, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
            pages[i]->Create();
        }
        Layout();
        Select(0);
    }

    void Layout() {
        app.ui.Place(GetDlgItem(app.window, kIdTabs), {8, 8, kClientWidth - 16, kClientHeight - 44});
        app.ui.Place(GetDlgItem(app.window, kIdStatus), {8, kClientHeight - 30, kClientWidth - 16, 22});
        for (auto& page : pages) page->Layout();
    }

    void Select(int index) {
        if (index < 0 || index >= static_cast<int>(pages.size()))
            return;
        SendMessageW(GetDlgItem(app.window, kIdTabs), TCM_SETCURSEL, index, 0);
        for (int i = 0; i < static_cast<int>(pages.size()); ++i)
            if (i != index)
                pages[i]->Show(false);
        current = index;
        pages[index]->Show(true);
        // The hidden page's controls overlap the shown one's: repaint the whole face at once, so
        // that none of their frames stays on the screen.
        RedrawWindow(app.window, nullptr, nullptr,
                     RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    }

    void Command(int id, int code) {
        for (auto& page : pages)
            if (page->OnCommand(id, code))
                return;
    }
};

MainWindow* WindowOf(HWND window) {
    return reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

void ResizeForDpi(HWND window, const MainWindow& main) {
    RECT rect{0, 0, main.app.ui.Scale(kClientWidth), main.app.ui.Scale(kClientHeight)};
    AdjustWindowRectEx(&rect, GetWindowLongW(window, GWL_STYLE), FALSE, GetWindowLongW(window, GWL_EXSTYLE));
    SetWindowPos(window, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    MainWindow* main = WindowOf(window);
    switch (message) {
        case WM_CREATE: {
            main = new MainWindow(window);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(main));
            main->Create();
            ResizeForDpi(window, *main);
            return 0;
        }
        case WM_DPICHANGED:
            if (main) {
                main->app.ui.UpdateDpi();
                const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
                SetWindowPos(window, nullptr, suggested->left, suggested->top,
                             suggested->right - suggested->left, suggested->bottom - suggested->top,
                             SWP_NOZORDER | SWP_NOACTIVATE);
                main->Layout();
            }
            return 0;
        case WM_COMMAND:
            if (main)
                main->Command(LOWORD(wParam), HIWORD(wParam));
            return 0;
        case WM_NOTIFY: {
            const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
            if (main && header->idFrom == kIdTabs && header->code == TCN_SELCHANGE)
                main->Select(static_cast<int>(SendMessageW(header->hwndFrom, TCM_GETCURSEL, 0, 0)));
            return 0;
        }
        case kSelectPage:
            if (main)
                main->Select(static_cast<int>(wParam));
            return 0;
        case kRunOnWindowThread:
            RunPostedTask(lParam);
            return 0;
        case WM_CTLCOLORSTATIC:
            // Labels on the tab control's face, not on a grey box.
            SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
        case WM_DESTROY:
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            delete main;  // waits for the workers' current jobs
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

HWND CreateMainWindow(int showCommand) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hIcon = LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(1));
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
    windowClass.lpszClassName = QLQCONFIG_WINDOW_CLASS;
    if (!RegisterClassExW(&windowClass))
        return nullptr;
    HWND window = CreateWindowExW(WS_EX_CONTROLPARENT, QLQCONFIG_WINDOW_CLASS, L"Quillon Q4 Configuration",
                                  WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN,
                                  CW_USEDEFAULT, CW_USEDEFAULT, 720, 520, nullptr, nullptr,
                                  windowClass.hInstance, nullptr);
    if (window)
        ShowWindow(window, showCommand);
    return window;
}

bool HandleWindowKeys(HWND window, MSG& msg) {
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_TAB && (GetKeyState(VK_CONTROL) & 0x8000)) {
        if (MainWindow* main = WindowOf(window)) {
            const int step = (GetKeyState(VK_SHIFT) & 0x8000) ? 2 : 1;
            main->Select((main->current + step) % 3);
            return true;
        }
    }
    return IsDialogMessageW(window, &msg) != 0;
}

}  // namespace qlq::config
