#pragma once
// The libusb-1.0 entry points the USB ports use, looked up at run time from the versioned soname,
// so that the library loads without libusb and only a USB open fails.
#include <libusb-1.0/libusb.h>

#include <atomic>
#include <string>

#include "dataport/platform/system_library.h"

namespace qlq {

constexpr char kLibUsbSoname[] = "libusb-1.0.so.0";

struct LibUsbApi {
    PSystemLibrary library;
    decltype(&::libusb_init) libusb_init = nullptr;
    decltype(&::libusb_exit) libusb_exit = nullptr;
    decltype(&::libusb_get_device_list) libusb_get_device_list = nullptr;
    decltype(&::libusb_free_device_list) libusb_free_device_list = nullptr;
    decltype(&::libusb_get_device_descriptor) libusb_get_device_descriptor = nullptr;
    decltype(&::libusb_get_active_config_descriptor) libusb_get_active_config_descriptor = nullptr;
    decltype(&::libusb_free_config_descriptor) libusb_free_config_descriptor = nullptr;
    decltype(&::libusb_get_bus_number) libusb_get_bus_number = nullptr;
    decltype(&::libusb_get_port_numbers) libusb_get_port_numbers = nullptr;
    decltype(&::libusb_open) libusb_open = nullptr;
    decltype(&::libusb_close) libusb_close = nullptr;
    decltype(&::libusb_set_auto_detach_kernel_driver) libusb_set_auto_detach_kernel_driver = nullptr;
    decltype(&::libusb_claim_interface) libusb_claim_interface = nullptr;
    decltype(&::libusb_release_interface) libusb_release_interface = nullptr;
    decltype(&::libusb_bulk_transfer) libusb_bulk_transfer = nullptr;
    decltype(&::libusb_clear_halt) libusb_clear_halt = nullptr;

    // The process's one libusb session, made at the load and never ended: a session per open or
    // per search step would start and stop libusb's own threads every time.
    libusb_context* context = nullptr;
    decltype(&::libusb_error_name) libusb_error_name = nullptr;
    // Device handles of the session still open.
    mutable std::atomic<int> openDevices{0};

    // Loads the library and every entry point and starts the session; false (with the reason in
    // the data port log under `logPrefix`) when the library or one of them is missing.
    bool Load(const char* logPrefix);
};

// The process's libusb and its session, loaded at the first call that finds it and kept from then
// on (a library unloaded under a session of its own is asking for trouble); null, with the reason
// logged, while it cannot be loaded.
const LibUsbApi* TheLibUsb(const char* logPrefix);

// Ends the session and lets go of the library when the library that made them is unloaded, in the
// process that made them and with no device handle left open: each load and free of the library
// would otherwise leave a session and its file descriptors behind for good. A forked child leaves
// them alone (ending it would stop an event thread that only its parent has).
void EndLibUsbSessionAtUnload();

// "1-4.2": bus number, then the port path, as the kernel names the device.
std::string LibUsbPortPath(const LibUsbApi& api, libusb_device* device);

}  // namespace qlq
