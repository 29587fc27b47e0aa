// The device page: the devices the default search finds and the ones the user added, the test of
// the selected one, and the default device that applications opening no named device get.
#include <windows.h>
// after windows.h, which it needs
#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "api/default_device.h"
#include "app_context.h"
#include "dataport/platform/win32/driver_install_system.h"
#include "dataport/platform/winusb_driver_preinstall.h"
#include "dataport/usb_search.h"
#include "dataport/winusb_preinstall.h"
#include "device_probe.h"
#include "ini_text.h"

namespace qlq::config {
namespace {

constexpr const char* kAddedDevicesKey = "DEVICES";  // in qlqconfig.ini, separated by ';'

struct DeviceEntry {
    std::string port;  // for PassThruOpen; "" opens the default search
    std::string label;
};

std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find(';', start), text.size());
        if (end > start)
            items.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

bool IsAddablePort(const std::string& port) {
    return port.rfind("tcp://", 0) == 0 || port.rfind("udp://", 0) == 0 || port.rfind("com://", 0) == 0;
}

class DevicePage : public Page {
  public:
    explicit DevicePage(AppContext& app) : Page(app) {}
    const char* title() const override { return "Device"; }

    void Create() override {
        Add(L"STATIC", -1, "&Devices:", 0);
        Add(WC_LISTBOXW, kIdDeviceList, "", WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT,
            WS_EX_CLIENTEDGE);
        Add(WC_EDITW, kIdNewDevice, "tcp://", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE);
        Add(L"BUTTON", kIdAddDevice, "&Add", WS_TABSTOP | BS_PUSHBUTTON);
        Add(L"BUTTON", kIdRemoveDevice, "&Remove", WS_TABSTOP | BS_PUSHBUTTON);
        Add(L"BUTTON", kIdMakeDefault, "Make d&efault", WS_TABSTOP | BS_PUSHBUTTON);
        Add(L"BUTTON", kIdTestDevice, "&Test", WS_TABSTOP | BS_DEFPUSHBUTTON);
        Add(L"STATIC", kIdDefaultDevice, "", SS_NOPREFIX);
        Add(L"STATIC", kIdLibraryPath, "", SS_NOPREFIX | SS_PATHELLIPSIS);
        Add(L"STATIC", kIdTestState, "", SS_NOPREFIX);
        Add(WC_EDITW, kIdDeviceReport, "",
            WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, WS_EX_CLIENTEDGE);
        if (NeedsWinUsbPreinstall(RunningVersion())) {
            Add(L"STATIC", kIdWinUsbState, "", SS_NOPREFIX);
            Add(L"BUTTON", kIdInstallWinUsb, "&Install WinUSB driver...", WS_TABSTOP | BS_PUSHBUTTON);
        }
        SendMessageW(Item(kIdNewDevice), EM_SETLIMITTEXT, 200, 0);
        SetText(Item(kIdLibraryPath), app_.library ? "Library: " + app_.libraryLocation.path + " (from " +
                                                         app_.libraryLocation.source + ")"
                                                   : "Library not loaded: " + app_.libraryProblem);
        ShowDefault();
        FindDevices(true);
    }

    void Layout() override {
        const std::vector<std::pair<int, Box>> boxes = {
            {kIdDeviceList, {20, 64, 300, 150}},    {kIdNewDevice, {20, 222, 216, 24}},
            {kIdAddDevice, {242, 221, 78, 26}},     {kIdRemoveDevice, {20, 254, 96, 26}},
            {kIdMakeDefault, {122, 254, 110, 26}},  {kIdTestDevice, {238, 254, 82, 26}},
            {kIdDefaultDevice, {20, 290, 300, 52}}, {kIdTestState, {336, 46, 344, 36}},
            {kIdDeviceReport, {336, 86, 344, 256}}, {kIdLibraryPath, {20, 352, 660, 20}},
            {kIdWinUsbState, {20, 384, 460, 20}},   {kIdInstallWinUsb, {490, 380, 190, 26}},
        };
        for (const auto& [id, box] : boxes)
            if (Item(id))
                Place(id, box);
        app_.ui.Place(controls_[0], {20, 46, 300, 18});
    }

    bool OnCommand(int id, int code) override {
        switch (id) {
            case kIdDeviceList:
                if (code == LBN_SELCHANGE)
                    Selected();
                else if (code == LBN_DBLCLK)
                    Test();
                return true;
            case kIdAddDevice:
                AddTyped();
                return true;
            case kIdRemoveDevice:
                RemoveSelected();
                return true;
            case kIdMakeDefault:
                MakeDefault();
                return true;
            case kIdTestDevice:
                Test();
                return true;
            case kIdInstallWinUsb:
                InstallWinUsb();
                return true;
            default:
                return false;
        }
    }

  private:
    static WindowsVersion RunningVersion() {
        // GetVersionEx reports the manifest's version; the OS is what the library checks.
        OSVERSIONINFOW info{};
        info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        GetVersionExW(&info);
#pragma GCC diagnostic pop
        return {info.dwMajorVersion, info.dwMinorVersion};
    }

    // Lists the devices off the window's thread (the USB search may wait for the system), then
    // selects the default one and, on start, tests it.
    void FindDevices(bool testAfter) {
        app_.SetStatus("Looking for devices...");
        HWND window = app_.window;
        app_.deviceWorker.Queue([this, window, testAfter] {
            std::vector<std::string> problems;
            std::vector<UsbDeviceListing> usb = ListPresentUsbDevices(&problems);
            PostToWindow(window, [this, usb, problems, testAfter] { ShowDevices(usb, problems, testAfter); });
        });
    }

    void ShowDevices(const std::vector<UsbDeviceListing>& usb, const std::vector<std::string>& problems,
                     bool testAfter) {
        entries_.clear();
        std::optional<DefaultDeviceSetting> setting = ReadDefaultDeviceSetting();
        if (setting && !setting->refusal.empty())
            setting.reset();
        if (setting)
            entries_.push_back({setting->dataPort, setting->dataPort + "  (default)"});
        size_t winUsb = 0;
        for (const UsbDeviceListing& d : usb) {
            char ids[64];
            std::snprintf(ids, sizeof ids, "VID %04X PID %04X", static_cast<unsigned>(d.vendorId),
                          static_cast<unsigned>(d.productId));
            if (d.j2534Port.empty()) {
                entries_.push_back({"", std::string("USB HID ") + ids + " (through the default search)"});
            } else {
                ++winUsb;
                entries_.push_back({d.j2534Port, d.j2534Port + "  WinUSB " + ids});
            }
        }
        for (const std::string& port : AddedDevices())
            if (!setting || port != setting->dataPort)
                entries_.push_back({port, port});
        SendMessageW(Item(kIdDeviceList), LB_RESETCONTENT, 0, 0);
        for (const DeviceEntry& e : entries_)
            SendMessageW(Item(kIdDeviceList), LB_ADDSTRING, 0,
                         reinterpret_cast<LPARAM>(Wide(e.label).c_str()));
        if (Item(kIdWinUsbState))
            SetText(Item(kIdWinUsbState),
                    winUsb ? "WinUSB driver: bound to " + std::to_string(winUsb) + " device(s)"
                           : "WinUSB driver: not bound to any Q4 present");
        std::string status = std::to_string(entries_.size()) + " device(s) listed";
        for (const std::string& p : problems) status += "; " + p;
        app_.SetStatus(status);
        if (entries_.empty()) {
            SetText(Item(kIdTestState),
                    "No device found: plug the Q4 in, or add a network or serial device.");
            return;
        }
        SendMessageW(Item(kIdDeviceList), LB_SETCURSEL, 0, 0);
        Selected();
        if (testAfter)
            Test();
    }

    std::vector<std::string> AddedDevices() const {
        std::string text, error;
        ReadSettingsText(ApplicationSettingsFile(), &text, &error);
        return SplitList(IniValue(text, kAddedDevicesKey).value_or(""));
    }

    bool SaveAddedDevices(const std::vector<std::string>& ports) {
        std::string list;
        for (const std::string& p : ports) list += (list.empty() ? "" : ";") + p;
        std::string text, error;
        const std::string path = ApplicationSettingsFile();
        if (!ReadSettingsText(path, &text, &error) ||
            !WriteSettingsText(path, WithIniValue(text, kAddedDevicesKey, list), &error)) {
            app_.SetStatus("Cannot save the device list: " + error);
            return false;
        }
        return true;
    }

    const DeviceEntry* SelectedEntry() const {
        const LRESULT index = SendMessageW(Item(kIdDeviceList), LB_GETCURSEL, 0, 0);
        return index >= 0 && static_cast<size_t>(index) < entries_.size() ? &entries_[index] : nullptr;
    }

    void Selected() {
        if (const DeviceEntry* e = SelectedEntry())
            app_.selectedPort = e->port;
    }

    void AddTyped() {
        const std::string port = GetText(Item(kIdNewDevice));
        if (!IsAddablePort(port) || port.size() <= 6 || port.find_first_of("; \t") != std::string::npos) {
            app_.SetStatus("Add a network or serial device as tcp://ADDRESS, udp://ADDRESS or com://COMn");
            return;
        }
        std::vector<std::string> ports = AddedDevices();
        if (std::find(ports.begin(), ports.end(), port) == ports.end())
            ports.push_back(port);
        if (SaveAddedDevices(ports))
            FindDevices(false);
    }

    void RemoveSelected() {
        const DeviceEntry* e = SelectedEntry();
        std::vector<std::string> ports = AddedDevices();
        const auto it = e ? std::find(ports.begin(), ports.end(), e->port) : ports.end();
        if (it == ports.end()) {
            app_.SetStatus(
                "Only devices added here can be removed; USB devices are listed while plugged in.");
            return;
        }
        ports.erase(it);
        if (SaveAddedDevices(ports))
            FindDevices(false);
    }

    void ShowDefault() {
        const std::optional<DefaultDeviceSetting> setting = ReadDefaultDeviceSetting();
        std::string text = "Default device: ";
        if (setting && !setting->refusal.empty())
            text += "the USB search; " + setting->source + " is not read: " + setting->refusal;
        else if (!setting)
            text += "the USB search (nothing set)";
        else if (setting->source == "environment")
            text += setting->dataPort +
                    " (from the environment variable OVJ2534_DEVICE, which overrides the setting)";
        else
            text += setting->dataPort;
        SetText(Item(kIdDefaultDevice), text);
    }

    void MakeDefault() {
        const DeviceEntry* e = SelectedEntry();
        if (!e)
            return;
        const std::string path = UserSettingsFile();
        std::string text, error;
        const std::optional<std::string> value =
            e->port.empty() ? std::nullopt : std::optional<std::string>(e->port);
        if (!ReadSettingsText(path, &text, &error) ||
            !WriteSettingsText(path, WithIniValue(text, kDefaultDeviceSetting, value), &error)) {
            app_.SetStatus("Cannot write the default device: " + error);
            return;
        }
        app_.SetStatus("Default device written to " + path);
        ShowDefault();
    }

    void Test() {
        if (!app_.library) {
            SetText(Item(kIdTestState), "Cannot test: " + app_.libraryProblem);
            return;
        }
        if (testing_)
            return;
        const DeviceEntry* e = SelectedEntry();
        const std::string port = e ? e->port : "";
        testing_ = true;
        EnableWindow(Item(kIdTestDevice), FALSE);
        SetText(Item(kIdTestState),
                "Testing " + (port.empty() ? std::string("the default device") : port) + "...");
        SetText(Item(kIdDeviceReport), "");
        HWND window = app_.window;
        const PassThruLibrary* library = app_.library.get();
        app_.deviceWorker.Queue([this, window, library, port] {
            DeviceReport report = TestDevice(*library, port);
            PostToWindow(window, [this, report] { ShowReport(report); });
        });
    }

    void ShowReport(const DeviceReport& report) {
        testing_ = false;
        EnableWindow(Item(kIdTestDevice), TRUE);
        app_.lastReportText = ReportText(report);
        SetText(Item(kIdDeviceReport), WithCrLf(app_.lastReportText));
        if (!report.failure.empty()) {
            SetText(Item(kIdTestState), "Test failed: " + report.failure);
            app_.SetStatus("The device did not answer the test; check its connection and power.");
            return;
        }
        SetText(Item(kIdTestState), "Test passed: firmware " + report.versions.firmware + ", battery " +
                                        VoltsText(report.batteryMillivolts));
        app_.SetStatus("Device tested");
    }

    void InstallWinUsb() {
        EnableWindow(Item(kIdInstallWinUsb), FALSE);
        app_.SetStatus("Installing the WinUSB driver (Windows asks for permission)...");
        HWND window = app_.window;
        app_.deviceWorker.Queue([this, window] {
            // The library installs once per user; a request from here installs again.
            auto system = MakeWin32DriverInstallSystem();
            system->WriteDword(kDriverInstallKey, kDriverInstallValueName, 0);
            PreinstallWinUsbDriver();
            uint32_t done = 0;
            system->ReadDword(kDriverInstallKey, kDriverInstallValueName, &done);
            PostToWindow(window, [this, done] {
                EnableWindow(Item(kIdInstallWinUsb), TRUE);
                app_.SetStatus(done == 1 ? "WinUSB driver installed; plug the device in again."
                                         : "The WinUSB driver was not installed (declined or failed).");
                FindDevices(false);
            });
        });
    }

    std::vector<DeviceEntry> entries_;
    bool testing_ = false;
};

}  // namespace

std::unique_ptr<Page> MakeDevicePage(AppContext& app) {
    return std::make_unique<DevicePage>(app);
}

}  // namespace qlq::config
