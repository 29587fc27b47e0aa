// The trace page: the trace switch and its flags in the trace ini the library reads, the trace
// files with a viewer, and the support file.
#include <windows.h>
// after windows.h, which it needs
#include <commctrl.h>

#include "app_context.h"
#include "foundation/time_text.h"
#include "support_file.h"
#include "trace/trace_config.h"
#include "trace/trace_reader.h"
#include "trace_choice.h"

namespace qlq::config {
namespace {

// The viewer shows the first this many bytes of a file's text.
constexpr size_t kMaxViewedText = 4u << 20;

ZipTime Now() {
    const CalendarTime t = SplitTimeMs(LocalTimeMs());
    return {static_cast<unsigned>(t.year), static_cast<unsigned>(t.month),  static_cast<unsigned>(t.day),
            static_cast<unsigned>(t.hour), static_cast<unsigned>(t.minute), static_cast<unsigned>(t.second)};
}

std::string SupportFileName() {
    const ZipTime t = Now();
    char name[64];
    std::snprintf(name, sizeof name, "qlq432-support-%04u%02u%02u-%02u%02u%02u.zip", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return name;
}

// The text of a trace file as qlqtrace shows it, with a last line on how reading ended.
std::string TraceFileText(const std::string& path) {
    trace::TerminalText escape;
    std::string text;
    bool cut = false;
    const trace::ReadSummary summary =
        trace::ReadTraceFile(path, ReadTraceSettings().keys.keys,
                             [&](const trace::BlockRecord&, const std::vector<uint8_t>& plain) {
                                 if (text.size() < kMaxViewedText)
                                     text += escape.Escape(plain.data(), plain.size());
                                 else
                                     cut = true;
                             });
    if (cut)
        text += "\n(the rest of the file is not shown here; the support file holds all of it)\n";
    if (!summary.Clean()) {
        text += "\n-- ";
        text += summary.ending == trace::Ending::kNoTrailer
                    ? "the file is still being written or its writer ended early"
                    : "the file is damaged or incomplete";
        for (const std::string& problem : summary.problems) text += "\n-- " + problem;
        text += "\n";
    }
    return text;
}

class TracePage : public Page {
  public:
    explicit TracePage(AppContext& app) : Page(app) {}
    const char* title() const override { return "Trace"; }

    void Create() override {
        Add(L"BUTTON", kIdTraceOn, "&Trace on", WS_TABSTOP | BS_AUTOCHECKBOX);
        Add(L"BUTTON", kIdTraceFlush, "&Write every line at once (survives a crash)",
            WS_TABSTOP | BS_AUTOCHECKBOX);
        const std::vector<TraceFlag>& flags = TraceFlagChoices();
        for (size_t i = 0; i < flags.size(); ++i)
            Add(L"BUTTON", kIdTraceFlagFirst + static_cast<int>(i), flags[i].label,
                WS_TABSTOP | BS_AUTOCHECKBOX);
        Add(L"STATIC", kIdTraceIni, "", SS_NOPREFIX | SS_PATHELLIPSIS);
        Add(L"STATIC", kIdTraceFolder, "", SS_NOPREFIX | SS_PATHELLIPSIS);
        Add(L"BUTTON", kIdOpenTraceFolder, "Open &folder", WS_TABSTOP | BS_PUSHBUTTON);
        Add(WC_LISTBOXW, kIdTraceFiles, "", WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT,
            WS_EX_CLIENTEDGE);
        Add(L"BUTTON", kIdRefreshTraces, "Re&fresh", WS_TABSTOP | BS_PUSHBUTTON);
        Add(L"BUTTON", kIdViewTrace, "&View", WS_TABSTOP | BS_PUSHBUTTON);
        Add(WC_EDITW, kIdTraceText, "", WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY,
            WS_EX_CLIENTEDGE);
        Add(WC_EDITW, kIdSupportPath, DocumentsFolder() + SupportFileName(), WS_TABSTOP | ES_AUTOHSCROLL,
            WS_EX_CLIENTEDGE);
        Add(L"BUTTON", kIdSaveSupport, "&Save support file", WS_TABSTOP | BS_PUSHBUTTON);
        SendMessageW(Item(kIdTraceText), EM_SETLIMITTEXT, 0, 0);
        SetText(Item(kIdTraceIni), "Settings: " + TraceIniFile());
        SetText(Item(kIdTraceFolder), "Trace files go to " + TraceFolder());
        LoadChoice();
    }

    void Layout() override {
        Place(kIdTraceOn, {20, 44, 150, 22});
        Place(kIdTraceFlush, {180, 44, 400, 22});
        const size_t count = TraceFlagChoices().size();
        for (size_t i = 0; i < count; ++i)
            Place(kIdTraceFlagFirst + static_cast<int>(i),
                  {36 + static_cast<int>(i % 2) * 300, 70 + static_cast<int>(i / 2) * 22, 290, 20});
        Place(kIdTraceIni, {20, 162, 660, 18});
        Place(kIdTraceFolder, {20, 186, 520, 18});
        Place(kIdOpenTraceFolder, {550, 181, 130, 26});
        Place(kIdTraceFiles, {20, 212, 230, 156});
        Place(kIdRefreshTraces, {20, 372, 110, 26});
        Place(kIdViewTrace, {140, 372, 110, 26});
        Place(kIdTraceText, {260, 212, 420, 186});
        Place(kIdSupportPath, {20, 406, 470, 24});
        Place(kIdSaveSupport, {500, 405, 180, 26});
    }

    void OnShow() override { RefreshFiles(); }

    bool OnCommand(int id, int code) override {
        if (id == kIdTraceOn || id == kIdTraceFlush ||
            (id >= kIdTraceFlagFirst &&
             id < kIdTraceFlagFirst + static_cast<int>(TraceFlagChoices().size()))) {
            if (code == BN_CLICKED)
                SaveChoice();
            return true;
        }
        switch (id) {
            case kIdOpenTraceFolder:
                OpenFolder(TraceFolder());
                return true;
            case kIdRefreshTraces:
                RefreshFiles();
                return true;
            case kIdTraceFiles:
                if (code == LBN_DBLCLK)
                    View();
                return true;
            case kIdViewTrace:
                View();
                return true;
            case kIdSaveSupport:
                SaveSupport();
                return true;
            default:
                return false;
        }
    }

  private:
    void ShowChoice(const TraceChoice& choice) {
        SetChecked(Item(kIdTraceOn), choice.on);
        SetChecked(Item(kIdTraceFlush), choice.flushEachLine);
        const std::vector<TraceFlag>& flags = TraceFlagChoices();
        for (size_t i = 0; i < flags.size(); ++i) {
            HWND box = Item(kIdTraceFlagFirst + static_cast<int>(i));
            SetChecked(box, (choice.flags & flags[i].bit) != 0);
            EnableWindow(box, choice.on);
        }
        EnableWindow(Item(kIdTraceFlush), choice.on);
    }

    void LoadChoice() {
        std::string text, error;
        if (!ReadSettingsText(TraceIniFile(), &text, &error))
            app_.SetStatus("Cannot read " + TraceIniFile() + ": " + error);
        ShowChoice(ReadTraceChoice(text));
    }

    void SaveChoice() {
        TraceChoice choice;
        choice.on = IsChecked(Item(kIdTraceOn));
        choice.flushEachLine = IsChecked(Item(kIdTraceFlush));
        const std::vector<TraceFlag>& flags = TraceFlagChoices();
        for (size_t i = 0; i < flags.size(); ++i)
            if (IsChecked(Item(kIdTraceFlagFirst + static_cast<int>(i))))
                choice.flags |= flags[i].bit;
        const std::string path = TraceIniFile();
        std::string text, error;
        if (!ReadSettingsText(path, &text, &error) ||
            !WriteSettingsText(path, WithTraceChoice(text, choice), &error)) {
            app_.SetStatus("Cannot write the trace settings: " + error);
            LoadChoice();
            return;
        }
        ShowChoice(choice);
        std::string status = std::string("Trace ") + (choice.on ? "on" : "off") +
                             " for applications that open the device from now on (" + path + ")";
        if (GetEnvironment("OVJ2534_DEBUG").value_or("") != "")
            status += "; the environment variable OVJ2534_DEBUG overrides it";
        app_.SetStatus(status);
    }

    void RefreshFiles() {
        files_ = ListTraceFiles(TraceFolder());
        HWND list = Item(kIdTraceFiles);
        SendMessageW(list, LB_RESETCONTENT, 0, 0);
        for (const std::string& path : files_)
            SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(FileNameOf(path)).c_str()));
        if (!files_.empty())
            SendMessageW(list, LB_SETCURSEL, 0, 0);
    }

    void View() {
        const LRESULT index = SendMessageW(Item(kIdTraceFiles), LB_GETCURSEL, 0, 0);
        if (index < 0 || static_cast<size_t>(index) >= files_.size())
            return;
        const std::string path = files_[index];
        SetText(Item(kIdTraceText), "Reading " + path + "...");
        HWND window = app_.window;
        app_.fileWorker.Queue([this, window, path] {
            std::string text = WithCrLf(TraceFileText(path));
            PostToWindow(window, [this, text] { SetText(Item(kIdTraceText), text); });
        });
    }

    void SaveSupport() {
        const std::string zipPath = GetText(Item(kIdSupportPath));
        if (zipPath.empty()) {
            app_.SetStatus("Name the support file first.");
            return;
        }
        const std::string programText =
            "qlqconfig " QLQ_VERSION_TEXT "\nLibrary: " +
            (app_.library ? app_.libraryLocation.path + " (from " + app_.libraryLocation.source + ")"
                          : "not loaded: " + app_.libraryProblem) +
            "\nSystem: " + GetOsDescription() + "\n";
        const SupportInput input = StandardSupportInput(
            app_.lastReportText.empty() ? "No device was tested.\n" : app_.lastReportText, programText,
            {{"settings/qlqconfig.ini", ApplicationSettingsFile()}});
        EnableWindow(Item(kIdSaveSupport), FALSE);
        app_.SetStatus("Writing the support file...");
        HWND window = app_.window;
        app_.fileWorker.Queue([this, window, zipPath, input] {
            const SupportResult result = WriteSupportFile(zipPath, input, Now());
            PostToWindow(window, [this, zipPath, result] {
                EnableWindow(Item(kIdSaveSupport), TRUE);
                if (!result.written) {
                    app_.SetStatus(result.problem);
                    return;
                }
                app_.SetStatus("Support file written: " + zipPath + " (" + std::to_string(result.traceFiles) +
                               " trace file(s))");
                SetText(Item(kIdSupportPath), DocumentsFolder() + SupportFileName());
            });
        });
    }

    std::vector<std::string> files_;
};

}  // namespace

std::unique_ptr<Page> MakeTracePage(AppContext& app) {
    return std::make_unique<TracePage>(app);
}

}  // namespace qlq::config
