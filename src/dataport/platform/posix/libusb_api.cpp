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
    const bool all = library.Find("libusb_init", &init) && library.Find("libusb_exit", &exit) &&
                     library.Find("libusb_get_device_list", &getDeviceList) &&
                     library.Find("libusb_free_device_list", &freeDeviceList) &&
                     library.Find("libusb_get_device_descriptor", &getDeviceDescriptor) &&
                     library.Find("libusb_get_active_config_descriptor", &getActiveConfigDescriptor) &&
                     library.Find("libusb_free_config_descriptor", &freeConfigDescriptor) &&
                     library.Find("libusb_get_bus_number", &getBusNumber) &&
                     library.Find("libusb_get_port_numbers", &getPortNumbers) &&
                     library.Find("libusb_open", &open) && library.Find("libusb_close", &close) &&
                     library.Find("libusb_set_auto_detach_kernel_driver", &setAutoDetachKernelDriver) &&
                     library.Find("libusb_claim_interface", &claimInterface) &&
                     library.Find("libusb_release_interface", &releaseInterface) &&
                     library.Find("libusb_bulk_transfer", &bulkTransfer) &&
                     library.Find("libusb_clear_halt", &clearHalt) &&
                     library.Find("libusb_error_name", &errorName);
    if (!all) {
        DataPortLog("%s: Failed to get all proc addresses of %s!", logPrefix, kLibUsbSoname);
        library.Close();
        return false;
    }
    if (init(&context) != LIBUSB_SUCCESS) {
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
        l.api->exit(l.api->context);
    l.api->~LibUsbApi();
    l.api = nullptr;
    l.loaded = false;
}

std::string LibUsbPortPath(const LibUsbApi& api, libusb_device* device) {
    uint8_t ports[8];
    const int count = api.getPortNumbers(device, ports, sizeof(ports));
    std::string path = Format("%u", static_cast<unsigned>(api.getBusNumber(device)));
    for (int i = 0; i < count; ++i)
        path += Format("%c%u", i == 0 ? '-' : '.', static_cast<unsigned>(ports[i]));
    return path;
}

}  // namespace qlq
