// The HID device over hidapi's hidraw backend, loaded at run time from its versioned soname. The
// family's reports carry report ID 0, which hidraw leaves out of what it reads: it is put back so
// that every report above this line has the same 65-byte form.
#include "dataport/platform/hid_link.h"

#include <hidapi/hidapi.h>

#include <cstring>
#include <mutex>
#include <new>

#include "dataport/data_port_log.h"
#include "dataport/platform/system_library.h"
#include "dataport/platform/usb_system_lock.h"
#include "foundation/format.h"

namespace qlq {

namespace {

constexpr char kHidApiSoname[] = "libhidapi-hidraw.so.0";
// The input reports hidraw keeps for each open device.
constexpr int kHidrawQueueReports = 64;

struct HidApi {
    PSystemLibrary library;
    decltype(&::hid_init) hid_init = nullptr;
    decltype(&::hid_enumerate) hid_enumerate = nullptr;
    decltype(&::hid_free_enumeration) hid_free_enumeration = nullptr;
    decltype(&::hid_open_path) hid_open_path = nullptr;
    decltype(&::hid_close) hid_close = nullptr;
    decltype(&::hid_read_timeout) hid_read_timeout = nullptr;
    decltype(&::hid_write) hid_write = nullptr;

    bool Load() {
        if (!library.Open(kHidApiSoname)) {
            DataPortLog("HBX-USB-HID: Failed to load library %s! %s", kHidApiSoname,
                        library.LastError().c_str());
            return false;
        }
        const bool all =
            library.Find("hid_init", &hid_init) && library.Find("hid_enumerate", &hid_enumerate) &&
            library.Find("hid_free_enumeration", &hid_free_enumeration) &&
            library.Find("hid_open_path", &hid_open_path) && library.Find("hid_close", &hid_close) &&
            library.Find("hid_read_timeout", &hid_read_timeout) && library.Find("hid_write", &hid_write);
        if (!all || InitUnderLock() != 0) {
            DataPortLog("HBX-USB-HID: Failed to get all proc addresses! GetLastError() = %u", 0u);
            library.Close();
            return false;
        }
        return true;
    }

  private:
    int InitUnderLock() const {
        UsbSystemCallGuard guard(UsbSystemCallLock());
        return hid_init();
    }
};

// Loaded once and kept, like libusb (see libusb_api.h).
const HidApi* TheHidApi() {
    static std::mutex lock;
    alignas(HidApi) static unsigned char storage[sizeof(HidApi)];
    static HidApi* api = nullptr;
    static bool loaded = false;
    std::lock_guard<std::mutex> guard(lock);
    if (api == nullptr)
        api = new (storage) HidApi;
    if (!loaded)
        loaded = api->Load();
    return loaded ? api : nullptr;
}

class HidApiLink : public PHidLink {
  public:
    HidApiLink(const HidApi* api, hid_device* device) : api_(api), device_(device) {}
    ~HidApiLink() override {
        UsbSystemCallGuard guard(UsbSystemCallLock());
        api_->hid_close(device_);
    }

    HidTransfer ReadReport(uint8_t* report, uint32_t* received, uint32_t timeoutMs) override {
        report[0] = 0;
        const int got =
            api_->hid_read_timeout(device_, report + 1, kUsbReportSize - 1, static_cast<int>(timeoutMs));
        *received = 0;
        if (got < 0) {
            DataPortLog("ReadFile() failed. GetLastError() = %lu.\n", 0ul);
            return HidTransfer::Gone;  // hidraw fails a read only when the device has gone
        }
        if (got == 0) {
            DataPortLog("ReadFile() timeout. GetLastError() = %lu.\n", 0ul);
            return HidTransfer::Failed;
        }
        *received = static_cast<uint32_t>(got) + 1;
        return HidTransfer::Done;
    }

    HidTransfer WriteReport(const uint8_t* report) override {
        const int sent = api_->hid_write(device_, report, kUsbReportSize);
        if (sent == static_cast<int>(kUsbReportSize))
            return HidTransfer::Done;
        DataPortLog("HBX-USB-HID: WriteFile() failed. BytesWritten = %u GetLastError() = %lu.\n",
                    sent < 0 ? 0u : static_cast<unsigned>(sent), 0ul);
        return sent < 0 ? HidTransfer::Gone : HidTransfer::Failed;
    }

    // hidraw reports the descriptor's sizes only through the report descriptor; the family's
    // devices all use 64-byte reports behind report ID 0.
    uint32_t OutputReportLength() const override { return kUsbReportSize; }

    // Drains what hidraw already holds: at most its queue's worth, so that a device sending
    // without pause cannot keep Flush from returning.
    void Flush() override {
        uint8_t scratch[kUsbReportSize];
        for (int i = 0;
             i < kHidrawQueueReports && api_->hid_read_timeout(device_, scratch, sizeof(scratch), 0) > 0;
             ++i) {
        }
    }

  private:
    const HidApi* api_;
    hid_device* device_;
};

// Walks the matching devices in enumeration order, holding the hidapi lock throughout: `each` may
// open a device.
template <typename F>
void ForEachMatch(const HidApi& api, uint32_t vendorId, uint32_t productId, F each) {
    UsbSystemCallGuard guard(UsbSystemCallLock());
    hid_device_info* list =
        api.hid_enumerate(static_cast<unsigned short>(vendorId), static_cast<unsigned short>(productId));
    for (hid_device_info* d = list; d != nullptr; d = d->next) {
        if (d->vendor_id == vendorId && d->product_id == productId && !each(*d))
            break;
    }
    api.hid_free_enumeration(list);
}

}  // namespace

std::unique_ptr<PHidLink> OpenHidLink(uint32_t vendorId, uint32_t productId, uint32_t instance) {
    const HidApi* api = TheHidApi();
    if (api == nullptr)
        return nullptr;
    std::unique_ptr<PHidLink> link;
    uint32_t match = 0;
    ForEachMatch(*api, vendorId, productId, [&](const hid_device_info& d) {
        DataPortLog("HBX-USB-HID: Found HBX USB HID device! DeviceInstance: %u Device path: %s", match,
                    d.path);
        if (match++ != instance)
            return true;
        hid_device* device = api->hid_open_path(d.path);
        if (device == nullptr) {
            DataPortLog("HBX-USB-HID: Failed to open device: %s GetLastError() = %u", d.path, 0u);
            return false;
        }
        DataPortLog("HBX-USB-HID: Successfully opened device: %s", d.path);
        link = std::make_unique<HidApiLink>(api, device);
        return false;
    });
    if (!link)
        DataPortLog("HBX-USB-HID: USB HID device not found!");
    return link;
}

bool DetectHidDevices(uint32_t vendorId, uint32_t productId, std::vector<std::string>* paths) {
    const HidApi* api = TheHidApi();
    if (api == nullptr)
        return false;
    ForEachMatch(*api, vendorId, productId, [&](const hid_device_info& d) {
        paths->push_back(d.path);
        return true;
    });
    return !paths->empty();
}

std::string HidLibraryProblem() {
    if (TheHidApi() != nullptr)
        return std::string();
    return Format("hidapi (%s) is not installed.", kHidApiSoname);
}

}  // namespace qlq
