// The bus page: a channel of its own on the selected device, its bus statistics charted as rates
// over the last minutes, and the device's waveform analysis of the bus as a plot beside them.
#include <windows.h>
// after windows.h, which it needs
#include <commctrl.h>

#include <chrono>
#include <exception>

#include "app_context.h"
#include "chart_view.h"
#include "device_probe.h"

namespace qlq::config {
namespace {

constexpr unsigned kSampleIntervalMs = 1000;
constexpr size_t kChartPoints = 60;  // a minute

// One message from the worker to the page. When failed is set only failure counts; otherwise
// sample and seconds do.
struct BusUpdate {
    bool failed = false;
    std::string failure;
    BusSample sample;
    double seconds = 0;  // since the previous sample
};

// Start queues Sampling on the bus worker, which owns the session and sends each result back
// through PostToWindow to Show. The series, the rate counters and running_ are changed only in
// Start, Stop and Show, never in Sampling. The charts hold pointers to rates_ and waveform_, and
// those point to the series, so the page must stay at one address while its charts can paint.
class BusPage : public Page {
  public:
    explicit BusPage(AppContext& app)
        : Page(app),
          received_("received/s", kChartPoints),
          transmitted_("transmitted/s", kChartPoints),
          accuracy_("accuracy", kChartPoints),
          rates_{"Bus messages", "per second", {&received_, &transmitted_}},
          waveform_{"Waveform analysis: timing accuracy", "ns", {&accuracy_}} {}

    const char* title() const override { return "Bus"; }

    void Create() override {
        // The class has to exist before the two chart controls below are created from it.
        RegisterChartClass();
        Add(L"STATIC", -1, "&Protocol:", 0);
        Add(WC_COMBOBOXW, kIdBusProtocol, "", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST);
        // Entries are added in the order of CountedProtocols(), because Start uses the selected
        // position as an index into that list.
        for (const app::ProtocolInfo* p : CountedProtocols()) {
            const std::string label =
                std::string(p->name) + " (" + std::to_string(p->defaultBaud) + " bit/s)";
            SendMessageW(Item(kIdBusProtocol), CB_ADDSTRING, 0,
                         reinterpret_cast<LPARAM>(Wide(label).c_str()));
        }
        SendMessageW(Item(kIdBusProtocol), CB_SETCURSEL, 0, 0);
        Add(L"BUTTON", kIdBusStart, "&Start", WS_TABSTOP | BS_PUSHBUTTON);
        Add(kChartClass, kIdBusChart, "", 0, WS_EX_CLIENTEDGE);
        Add(kChartClass, kIdWaveformChart, "", 0, WS_EX_CLIENTEDGE);
        Add(L"STATIC", kIdBusNumbers,
            "Start connects a channel of its own on the device selected on the Device page.", SS_NOPREFIX);
        SetChartData(Item(kIdBusChart), &rates_);
        SetChartData(Item(kIdWaveformChart), &waveform_);
    }

    void Layout() override {
        // The label has the id -1 and is reached by position instead, so it must remain the first
        // control that Create adds.
        app_.ui.Place(controls_[0], {20, 48, 64, 20});
        // For a drop-down list the height includes the opened list, hence 200 here beside a button
        // of 26.
        Place(kIdBusProtocol, {88, 44, 220, 200});
        Place(kIdBusStart, {318, 43, 100, 26});
        Place(kIdBusChart, {20, 80, 660, 180});
        Place(kIdWaveformChart, {20, 268, 660, 112});
        Place(kIdBusNumbers, {20, 388, 660, 40});
    }

    bool OnCommand(int id, int) override {
        // Nothing to do on a change: Start reads the selection when it is needed.
        if (id == kIdBusProtocol)
            return true;
        if (id != kIdBusStart)
            return false;
        if (running_)
            Stop();
        else
            Start();
        return true;
    }

  private:
    void Start() {
        if (!app_.library) {
            SetText(Item(kIdBusNumbers), "Cannot connect: " + app_.libraryProblem);
            return;
        }
        // Stop interrupts the worker without waiting for it, so the old session may still be
        // closing when the user presses Start again.
        if (app_.busWorker.Busy()) {
            SetText(Item(kIdBusNumbers), "The previous session is still closing; start again in a moment.");
            return;
        }
        const LRESULT index = SendMessageW(Item(kIdBusProtocol), CB_GETCURSEL, 0, 0);
        // CB_GETCURSEL gives -1 when nothing is selected.
        if (index < 0 || static_cast<size_t>(index) >= CountedProtocols().size())
            return;
        const app::ProtocolInfo& protocol = *CountedProtocols()[index];
        const std::string port = app_.selectedPort;
        // Cleared here and not in Stop, so the curves of a finished session stay visible until the
        // next one starts.
        for (SampleSeries* s : {&received_, &transmitted_, &accuracy_}) s->Clear();
        running_ = true;
        SetText(Item(kIdBusStart), "&Stop");
        EnableWindow(Item(kIdBusProtocol), FALSE);
        SetText(Item(kIdBusNumbers), "Connecting " + std::string(protocol.name) + " on " +
                                         (port.empty() ? std::string("the default device") : port) + "...");
        HWND window = app_.window;
        const PassThruLibrary* library = app_.library.get();
        Worker& worker = app_.busWorker;
        // The job runs after Start has returned. port is therefore copied, while protocol and
        // worker refer to objects outside this function and not to its locals.
        app_.busWorker.Queue([this, window, library, port, &protocol, &worker] {
            Sampling(window, *library, port, protocol, worker);
        });
    }

    // On the bus worker: one sample a second until stopped or until the device fails.
    void Sampling(HWND window, const PassThruLibrary& library, const std::string& port,
                  const app::ProtocolInfo& protocol, Worker& worker) {
        try {
            // The session lives inside the try block, so it is destroyed before the handler
            // reports a failure. An exception from connecting and one from a later sample take the
            // same way out.
            BusSession session(library, port, protocol);
            auto previous = std::chrono::steady_clock::now();
            do {
                BusUpdate update;
                update.sample = session.Sample();
                const auto now = std::chrono::steady_clock::now();
                // The time is measured, not assumed to be kSampleIntervalMs, because the pause
                // comes on top of the time the sample itself takes. If a sample takes 0.2 s, the
                // counts cover about 1.2 s.
                update.seconds = std::chrono::duration<double>(now - previous).count();
                previous = now;
                // Show changes controls and series that the window's code also uses, so the worker
                // passes it a copy of the update instead of calling it directly.
                PostToWindow(window, [this, update] { Show(update); });
            } while (worker.Pause(kSampleIntervalMs));
        } catch (const std::exception& e) {
            BusUpdate update;
            update.failed = true;
            update.failure = e.what();
            PostToWindow(window, [this, update] { Show(update); });
        }
    }

    void Stop() {
        app_.busWorker.Interrupt();
        running_ = false;
        // The counts of the next session have no relation to these, so a rate must not be formed
        // across the two.
        receivedRate_.Reset();
        transmittedRate_.Reset();
        SetText(Item(kIdBusStart), "&Start");
        EnableWindow(Item(kIdBusProtocol), TRUE);
    }

    void Show(const BusUpdate& update) {
        // Updates posted before Stop can still arrive after it; without this test they would add
        // points and overwrite the text of a stopped page.
        if (!running_)
            return;
        if (update.failed) {
            // A failure ends the session from the worker's side, so the button and the protocol
            // list must be put back just as after a click on Stop.
            Stop();
            SetText(Item(kIdBusNumbers), "Stopped: " + update.failure);
            return;
        }
        const BusSample& s = update.sample;
        // The device's counts are running totals, and the chart shows their change per second.
        // When no rate comes back, no point is added.
        if (const auto rate = receivedRate_.Next(s.received, update.seconds))
            received_.Add(*rate);
        if (const auto rate = transmittedRate_.Next(s.transmitted, update.seconds))
            transmitted_.Add(*rate);
        if (s.hasAccuracy)
            accuracy_.Add(s.accuracyNs);
        SetText(
            Item(kIdBusNumbers),
            "Since the channel connected: " + std::to_string(s.received) + " received, " +
                std::to_string(s.transmitted) + " transmitted, " + std::to_string(s.pendingRx) +
                " waiting in the device; waveform analysis: " +
                (s.hasAccuracy ? std::to_string(s.accuracyNs) + " ns accuracy" : std::string("not offered")));
        // The charts read the series through their stored pointers, so asking for a repaint is
        // enough to show the new points.
        InvalidateRect(Item(kIdBusChart), nullptr, FALSE);
        InvalidateRect(Item(kIdWaveformChart), nullptr, FALSE);
    }

    SampleSeries received_, transmitted_, accuracy_;
    CounterRate receivedRate_, transmittedRate_;
    ChartData rates_, waveform_;
    bool running_ = false;
};

}  // namespace

std::unique_ptr<Page> MakeBusPage(AppContext& app) {
    return std::make_unique<BusPage>(app);
}

}  // namespace qlq::config
