#pragma once
// What the window's pages share: the window and its controls' helper, the library the program
// loaded, the workers that do the blocking work, and the device the user picked.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "app_paths.h"
#include "common/passthru_library.h"
#include "control_ids.h"
#include "ui.h"
#include "worker.h"

namespace qlq::config {

struct AppContext {
    explicit AppContext(HWND window) : window(window), ui(window) {}

    HWND window;
    Ui ui;
    LibraryLocation libraryLocation;
    std::unique_ptr<PassThruLibrary> library;  // null when it could not be loaded
    std::string libraryProblem;
    Worker deviceWorker;  // device tests
    Worker busWorker;     // the bus page's session
    Worker fileWorker;    // reading trace files, writing the support file

    std::string selectedPort;    // the device page's selection ("" for the default device)
    std::string lastReportText;  // the latest device test, for the support file

    void SetStatus(const std::string& text) const { SetText(GetDlgItem(window, kIdStatus), text); }
};

// One page of the window: its controls are children of the main window, shown while its tab is.
class Page {
  public:
    virtual ~Page() = default;
    virtual const char* title() const = 0;
    virtual void Create() = 0;
    virtual void Layout() = 0;
    // A WM_COMMAND for one of this page's controls; false when it is not one.
    virtual bool OnCommand(int id, int code) = 0;
    // Called when the page becomes the visible one.
    virtual void OnShow() {}

    void Show(bool shown) {
        for (HWND control : controls_) ShowWindow(control, shown ? SW_SHOW : SW_HIDE);
        if (shown)
            OnShow();
    }

  protected:
    explicit Page(AppContext& app) : app_(app) {}
    // Creates a control of this page (hidden until the page is shown).
    HWND Add(const wchar_t* kind, int id, const std::string& text, DWORD style, DWORD exStyle = 0) {
        HWND control = app_.ui.Create(kind, id, text, style, exStyle);
        controls_.push_back(control);
        return control;
    }
    HWND Item(int id) const { return GetDlgItem(app_.window, id); }
    void Place(int id, const Box& box) const { app_.ui.Place(Item(id), box); }

    AppContext& app_;
    std::vector<HWND> controls_;
};

std::unique_ptr<Page> MakeDevicePage(AppContext& app);
std::unique_ptr<Page> MakeTracePage(AppContext& app);
std::unique_ptr<Page> MakeBusPage(AppContext& app);

}  // namespace qlq::config
