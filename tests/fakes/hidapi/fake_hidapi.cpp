// A test-only libhidapi-hidraw: presents the HID devices of QLQ_FAKE_USB_DEVICES
// (fake_usb_devices.h) and frames their byte stream to q4sim as the device does, in reports of a
// length byte and up to 63 payload bytes. Only the calls the library makes exist.
//
// Like hidapi itself, whose enumerations and opens reset its process-wide state, the calls that
// touch that state must not overlap: where they do, the fake aborts the process, as the real
// library's double free would.
#include <hidapi/hidapi.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "../common/fake_tcp_stream.h"
#include "../common/fake_usb_devices.h"

// hidraw lets any number of handles open one device, and what each writes reaches it: handles of
// one path share the device's stream.
struct hid_device_ {
    std::shared_ptr<qlq::fake::TcpStream> stream;
    bool flood = false;
};

namespace {
// Never destroyed, like the library's own state that a close at the process's end may reach.
std::mutex& g_OpenLock = *new std::mutex;
std::map<std::string, std::weak_ptr<qlq::fake::TcpStream>>& g_Open =
    *new std::map<std::string, std::weak_ptr<qlq::fake::TcpStream>>;
}  // namespace

namespace {
constexpr int kPayload = 63;

std::atomic<int> g_InGlobalState{0};

// Held for the length of a call into the global state, widened a little so that overlapping
// calls meet.
class GlobalStateCall {
  public:
    GlobalStateCall() {
        if (g_InGlobalState.fetch_add(1) != 0) {
            std::fputs("fake hidapi: concurrent calls into the library's global state\n", stderr);
            std::abort();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ~GlobalStateCall() { g_InGlobalState.fetch_sub(1); }
    GlobalStateCall(const GlobalStateCall&) = delete;
    GlobalStateCall& operator=(const GlobalStateCall&) = delete;
};
}  // namespace

extern "C" {

int hid_init(void) {
    GlobalStateCall call;
    return 0;
}

int hid_exit(void) {
    return 0;
}

hid_device_info* hid_enumerate(unsigned short vendorId, unsigned short productId) {
    GlobalStateCall call;
    if (qlq::fake::Unplugged())
        return nullptr;
    hid_device_info* head = nullptr;
    hid_device_info** tail = &head;
    for (const qlq::fake::FakeUsbDevice& d : qlq::fake::ConfiguredDevices(true)) {
        if ((vendorId != 0 && d.vendorId != vendorId) || (productId != 0 && d.productId != productId))
            continue;
        auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
        // The path carries where the device's stream goes: "fake-hid:[flood:]INSTANCE:HOST:PORT".
        const std::string path = std::string("fake-hid:") + (d.flood ? "flood:" : "") + d.instance + ":" +
                                 d.host + ":" + std::to_string(d.port);
        info->path = strdup(path.c_str());
        info->vendor_id = d.vendorId;
        info->product_id = d.productId;
        *tail = info;
        tail = &info->next;
    }
    return head;
}

void hid_free_enumeration(hid_device_info* list) {
    GlobalStateCall call;
    while (list != nullptr) {
        hid_device_info* next = list->next;
        std::free(list->path);
        std::free(list);
        list = next;
    }
}

hid_device* hid_open_path(const char* path) {
    GlobalStateCall call;
    if (qlq::fake::Unplugged())
        return nullptr;
    const std::string text(path);
    const size_t portColon = text.rfind(':');
    const size_t hostColon = text.rfind(':', portColon - 1);
    auto device = std::make_unique<hid_device>();
    device->flood = text.compare(0, 15, "fake-hid:flood:") == 0;
    std::lock_guard<std::mutex> lock(g_OpenLock);
    device->stream = g_Open[text].lock();
    if (!device->stream) {
        auto stream = std::make_shared<qlq::fake::TcpStream>();
        if (!stream->Connect(text.substr(hostColon + 1, portColon - hostColon - 1),
                             static_cast<uint16_t>(std::atoi(text.c_str() + portColon + 1))))
            return nullptr;
        device->stream = stream;
        g_Open[text] = stream;
    }
    return device.release();
}

void hid_close(hid_device* device) {
    GlobalStateCall call;
    delete device;
}

// data[0] is the report ID, data[1] the length byte.
int hid_write(hid_device* device, const unsigned char* data, size_t length) {
    if (qlq::fake::Unplugged() || length != 65 || data[1] < 1 || data[1] > kPayload)
        return -1;
    return device->stream->SendAll(data + 2, data[1]) ? static_cast<int>(length) : -1;
}

// Without numbered reports hidraw delivers the 64 report bytes, the report ID left out.
int hid_read_timeout(hid_device* device, unsigned char* data, size_t length, int milliseconds) {
    if (qlq::fake::Unplugged() || length < 64)
        return -1;
    if (device->flood) {
        std::memset(data, 0, 64);
        data[0] = kPayload;
        return 64;
    }
    unsigned char payload[kPayload];
    const int got = device->stream->Receive(payload, sizeof(payload), milliseconds < 0 ? 1000 : milliseconds);
    if (got < 0)
        return -1;
    if (got == 0)
        return 0;
    std::memset(data, 0, 64);
    data[0] = static_cast<unsigned char>(got);
    std::memcpy(data + 1, payload, static_cast<size_t>(got));
    return 64;
}

}  // extern "C"
