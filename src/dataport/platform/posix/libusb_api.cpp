#include "dataport/platform/posix/libusb_api.h"

#include <unistd.h>

#include <mutex>
#include <new>

#include "dataport/data_port_log.h"
#include "foundation/format.h"

namespace qlq {

bool LibUsbApi::Load(const char* logPrefix) {
    if (!library.Open(kLibUsbSoname)) {
        DataPortLog("%s: Failed to load library %s! %s", logPrefix, kLibUsbSoname,
                    library.LastError().c_str());
        return false;
    }
    const bool all =
        library.Find("libusb_init", &libusb_init) && library.Find("libusb_exit", &libusb_exit) &&
        library.Find("libusb_get_device_list", &libusb_get_device_list) &&
        library.Find("libusb_free_device_list", &libusb_free_device_list) &&
        library.Find("libusb_get_device_descriptor", &libusb_get_device_descriptor) &&
        library.Find("libusb_get_active_config_descriptor", &libusb_get_active_config_descriptor) &&
        library.Find("libusb_free_config_descriptor", &libusb_free_config_descriptor) &&
        library.Find("libusb_get_bus_number", &libusb_get_bus_number) &&
        library.Find("libusb_get_port_numbers", &libusb_get_port_numbers) &&
        library.Find("libusb_open", &libusb_open) && library.Find("libusb_close", &libusb_close) &&
        library.Find("libusb_set_auto_detach_kernel_driver", &libusb_set_auto_detach_kernel_driver) &&
        library.Find("libusb_claim_interface", &libusb_claim_interface) &&
        library.Find("libusb_release_interface", &libusb_release_interface) &&
        library.Find("libusb_bulk_transfer", &libusb_bulk_transfer) &&
        library.Find("libusb_clear_halt", &libusb_clear_halt) &&
        library.Find("libusb_error_name", &libusb_error_name);
    if (!all) {
        DataPortLog("%s: Failed to get all proc addresses of %s!", logPrefix, kLibUsbSoname);
        library.Close();
        return false;
    }
    if (libusb_init(&context) != LIBUSB_SUCCESS) {
        DataPortLog("%s: libusb_init() failed!", logPrefix);
        context = nullptr;
        library.Close();
        return false;
    }
    return true;
}

namespace {

struct LoadedLibUsb {
    std::mutex lock;
    LibUsbApi* api = nullptr;
    bool loaded = false;
    pid_t process = 0;  // the process that started the session
};

LoadedLibUsb& TheLoadedLibUsb() {
    static LoadedLibUsb loaded;
    return loaded;
}

}  // namespace

const LibUsbApi* TheLibUsb(const char* logPrefix) {
    // Never destroyed: close threads may still use it while the library's static objects go.
    alignas(LibUsbApi) static unsigned char storage[sizeof(LibUsbApi)];
    LoadedLibUsb& l = TheLoadedLibUsb();
    std::lock_guard<std::mutex> guard(l.lock);
    if (l.api == nullptr)
        l.api = new (storage) LibUsbApi;
    if (!l.loaded) {
        l.loaded = l.api->Load(logPrefix);
        l.process = getpid();
    }
    return l.loaded ? l.api : nullptr;
}

void EndLibUsbSessionAtUnload() {
    LoadedLibUsb& l = TheLoadedLibUsb();
    std::lock_guard<std::mutex> guard(l.lock);
    if (l.api == nullptr || l.process != getpid() || l.api->openDevices != 0)
        return;
    if (l.loaded)
        l.api->libusb_exit(l.api->context);
    l.api->~LibUsbApi();
    l.api = nullptr;
    l.loaded = false;
}

std::string LibUsbPortPath(const LibUsbApi& api, libusb_device* device) {
    uint8_t ports[8];
    const int count = api.libusb_get_port_numbers(device, ports, sizeof(ports));
    std::string path = Format("%u", static_cast<unsigned>(api.libusb_get_bus_number(device)));
    for (int i = 0; i < count; ++i)
        path += Format("%c%u", i == 0 ? '-' : '.', static_cast<unsigned>(ports[i]));
    return path;
}

}  // namespace qlq
