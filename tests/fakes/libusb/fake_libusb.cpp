// A test-only libusb-1.0: presents the bulk devices of QLQ_FAKE_USB_DEVICES (fake_usb_devices.h)
// and carries their bulk pipes to a q4sim over TCP. Only the calls the library makes exist.
#include <libusb-1.0/libusb.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "../common/fake_tcp_stream.h"
#include "../common/fake_usb_devices.h"

using qlq::fake::FakeUsbDevice;

struct libusb_device {
    FakeUsbDevice config;
    uint8_t bus = 1;
    std::vector<uint8_t> ports;
};

// Devices live as long as their context, so handles opened on a listed device stay valid; one
// object per instance, so that a session listing again and again does not grow. As libusb's, a
// context may be used from several threads at once.
struct libusb_context {
    std::mutex lock;
    std::map<std::string, std::unique_ptr<libusb_device>> devices;
};

struct libusb_device_handle {
    libusb_device* device = nullptr;
    qlq::fake::TcpStream stream;
    std::mutex sendLock;
    bool claimed = false;
    std::atomic<bool> inHalted{false};
};

namespace {

// As usbfs does, one handle at a time may claim a device's interface; the device's stream is
// connected only then, so that a handle that failed to claim leaves the claiming one alone.
// Never destroyed: the library's close threads release their claims while the process ends.
std::mutex& g_ClaimLock = *new std::mutex;
std::set<std::string>& g_Claimed = *new std::set<std::string>;
// Every context not yet ended. A process keeps its session until it ends; the sessions stay
// reachable from here, so that the leak check does not count them.
std::set<libusb_context*>& g_Contexts = *new std::set<libusb_context*>;
// Instances whose simulator has ended while claimed: no longer listed until released.
std::set<std::string>& g_Vanished = *new std::set<std::string>;

constexpr uint8_t kIn = 0x81;
constexpr uint8_t kOut = 0x02;

// "1-4.2" -> bus 1, ports {4, 2}.
void ParseInstance(const std::string& text, libusb_device* device) {
    char* end = nullptr;
    device->bus = static_cast<uint8_t>(std::strtoul(text.c_str(), &end, 10));
    while (end != nullptr && (*end == '-' || *end == '.'))
        device->ports.push_back(static_cast<uint8_t>(std::strtoul(end + 1, &end, 10)));
}

}  // namespace

extern "C" {

int libusb_init(libusb_context** context) {
    *context = new libusb_context;
    std::lock_guard<std::mutex> lock(g_ClaimLock);
    g_Contexts.insert(*context);
    return LIBUSB_SUCCESS;
}

void libusb_exit(libusb_context* context) {
    {
        std::lock_guard<std::mutex> lock(g_ClaimLock);
        g_Contexts.erase(context);
    }
    delete context;
}

// The devices configured now, as a bus that is enumerated afresh each time.
ssize_t libusb_get_device_list(libusb_context* context, libusb_device*** list) {
    std::vector<FakeUsbDevice> present;
    if (!qlq::fake::Unplugged()) {
        std::lock_guard<std::mutex> claims(g_ClaimLock);
        for (const FakeUsbDevice& d : qlq::fake::ConfiguredDevices(false))
            if (g_Vanished.count(d.instance) == 0)
                present.push_back(d);
    }
    std::lock_guard<std::mutex> lock(context->lock);
    *list = new libusb_device*[present.size() + 1];
    for (size_t i = 0; i < present.size(); ++i) {
        std::unique_ptr<libusb_device>& device = context->devices[present[i].instance];
        if (!device) {
            device = std::make_unique<libusb_device>();
            device->config = present[i];
            ParseInstance(device->config.instance, device.get());
        }
        (*list)[i] = device.get();
    }
    (*list)[present.size()] = nullptr;
    return static_cast<ssize_t>(present.size());
}

void libusb_free_device_list(libusb_device** list, int) {
    delete[] list;
}

int libusb_get_device_descriptor(libusb_device* device, libusb_device_descriptor* descriptor) {
    std::memset(descriptor, 0, sizeof(*descriptor));
    descriptor->bLength = LIBUSB_DT_DEVICE_SIZE;
    descriptor->bDescriptorType = LIBUSB_DT_DEVICE;
    descriptor->idVendor = device->config.vendorId;
    descriptor->idProduct = device->config.productId;
    descriptor->bNumConfigurations = 1;
    return LIBUSB_SUCCESS;
}

int libusb_get_active_config_descriptor(libusb_device* device, libusb_config_descriptor** config) {
    auto* endpoints = new libusb_endpoint_descriptor[2]();
    endpoints[0].bEndpointAddress = kIn;
    endpoints[0].bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
    endpoints[0].wMaxPacketSize = 512;
    endpoints[1].bEndpointAddress = kOut;
    endpoints[1].bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
    endpoints[1].wMaxPacketSize = 512;
    auto* alt = new libusb_interface_descriptor();
    alt->bInterfaceNumber = 0;
    alt->bInterfaceClass = LIBUSB_CLASS_VENDOR_SPEC;
    alt->bNumEndpoints = device->config.inOnly ? 1 : 2;
    alt->endpoint = endpoints;
    auto* interfaces = new libusb_interface();
    interfaces->altsetting = alt;
    interfaces->num_altsetting = 1;
    auto* c = new libusb_config_descriptor();
    c->bNumInterfaces = 1;
    c->interface = interfaces;
    *config = c;
    return LIBUSB_SUCCESS;
}

void libusb_free_config_descriptor(libusb_config_descriptor* config) {
    if (config == nullptr)
        return;
    delete[] config->interface->altsetting->endpoint;
    delete config->interface->altsetting;
    delete config->interface;
    delete config;
}

uint8_t libusb_get_bus_number(libusb_device* device) {
    return device->bus;
}

int libusb_get_port_numbers(libusb_device* device, uint8_t* ports, int length) {
    const int count = static_cast<int>(device->ports.size());
    if (count > length)
        return LIBUSB_ERROR_OVERFLOW;
    std::memcpy(ports, device->ports.data(), device->ports.size());
    return count;
}

int libusb_open(libusb_device* device, libusb_device_handle** handle) {
    if (qlq::fake::Unplugged())
        return LIBUSB_ERROR_NO_DEVICE;
    auto h = std::make_unique<libusb_device_handle>();
    h->device = device;
    *handle = h.release();
    return LIBUSB_SUCCESS;
}

int libusb_release_interface(libusb_device_handle* handle, int) {
    std::lock_guard<std::mutex> lock(g_ClaimLock);
    if (handle->claimed) {
        g_Claimed.erase(handle->device->config.instance);
        g_Vanished.erase(handle->device->config.instance);
    }
    handle->claimed = false;
    handle->stream.Close();
    return LIBUSB_SUCCESS;
}

void libusb_close(libusb_device_handle* handle) {
    libusb_release_interface(handle, 0);
    delete handle;
}

int libusb_set_auto_detach_kernel_driver(libusb_device_handle*, int) {
    return LIBUSB_SUCCESS;
}

int libusb_claim_interface(libusb_device_handle* handle, int number) {
    if (number != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    std::lock_guard<std::mutex> lock(g_ClaimLock);
    if (handle->claimed)
        return LIBUSB_SUCCESS;
    const libusb_device& device = *handle->device;
    if (!g_Claimed.insert(device.config.instance).second)
        return LIBUSB_ERROR_BUSY;
    if (!handle->stream.Connect(device.config.host, device.config.port)) {
        g_Claimed.erase(device.config.instance);
        return LIBUSB_ERROR_IO;
    }
    handle->claimed = true;
    return LIBUSB_SUCCESS;
}

int libusb_clear_halt(libusb_device_handle* handle, unsigned char endpoint) {
    if (endpoint == kIn)
        handle->inHalted = false;
    return LIBUSB_SUCCESS;
}

namespace {

bool Vanished(libusb_device_handle* handle) {
    std::lock_guard<std::mutex> lock(g_ClaimLock);
    return g_Vanished.count(handle->device->config.instance) != 0;
}

// The simulator behind the device has ended: the device is gone from the bus, and this transfer
// and every later one fails with an I/O error.
int Vanish(libusb_device_handle* handle) {
    std::lock_guard<std::mutex> lock(g_ClaimLock);
    g_Vanished.insert(handle->device->config.instance);
    return LIBUSB_ERROR_IO;
}

}  // namespace

int libusb_bulk_transfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data,
                         int length, int* transferred, unsigned int timeout) {
    *transferred = 0;
    if (qlq::fake::Unplugged())
        return LIBUSB_ERROR_NO_DEVICE;
    // What the kernel answers for a device that went away under a claimed interface varies; this
    // one keeps answering I/O errors, and only its absence from the bus tells.
    if (Vanished(handle))
        return LIBUSB_ERROR_IO;
    const std::string fault = qlq::fake::TakeInjectedFault(endpoint == kIn ? "in-" : "out-");
    if (fault == "in-stall")
        handle->inHalted = true;
    if (fault == "in-io" || fault == "out-io")
        return LIBUSB_ERROR_IO;
    if (endpoint == kOut) {
        std::lock_guard<std::mutex> lock(handle->sendLock);
        if (!handle->stream.SendAll(data, static_cast<size_t>(length)))
            return Vanish(handle);
        *transferred = length;
        return LIBUSB_SUCCESS;
    }
    if (endpoint != kIn)
        return LIBUSB_ERROR_INVALID_PARAM;
    if (handle->inHalted)
        return LIBUSB_ERROR_PIPE;
    const int got = handle->stream.Receive(data, static_cast<size_t>(length), static_cast<int>(timeout));
    if (got < 0)
        return Vanish(handle);
    if (got == 0)
        return LIBUSB_ERROR_TIMEOUT;
    *transferred = got;
    return LIBUSB_SUCCESS;
}

const char* libusb_error_name(int code) {
    switch (code) {
        case LIBUSB_SUCCESS:
            return "LIBUSB_SUCCESS";
        case LIBUSB_ERROR_NO_DEVICE:
            return "LIBUSB_ERROR_NO_DEVICE";
        case LIBUSB_ERROR_TIMEOUT:
            return "LIBUSB_ERROR_TIMEOUT";
        case LIBUSB_ERROR_PIPE:
            return "LIBUSB_ERROR_PIPE";
        default:
            return "LIBUSB_ERROR_IO";
    }
}

}  // extern "C"
