// The bulk device over libusb-1.0: the family's devices (vendor 0x3A5C) with a vendor-specific
// interface that has a bulk IN and a bulk OUT endpoint. The device interface class GUID of the
// Windows identifiers has no meaning here; the family is recognised by its IDs instead.
#include "dataport/platform/usb_bulk_link.h"

#include <algorithm>
#include <atomic>

#include "dataport/data_port_log.h"
#include "dataport/identifier.h"
#include "dataport/platform/posix/libusb_api.h"
#include "foundation/format.h"

namespace qlq {

namespace {

constexpr uint16_t kFamilyVendorId = 0x3A5C;
constexpr uint16_t kFamilyProductIds[] = {0x0002, 0x0004, 0xF001, 0xF004};
constexpr uint8_t kVendorSpecificClass = 0xFF;

bool IsFamilyDevice(const libusb_device_descriptor& d) {
    return d.idVendor == kFamilyVendorId &&
           std::find(std::begin(kFamilyProductIds), std::end(kFamilyProductIds), d.idProduct) !=
               std::end(kFamilyProductIds);
}

bool Matches(const libusb_device_descriptor& d, int32_t vendorId, int32_t productId) {
    return IsFamilyDevice(d) && (vendorId < 0 || d.idVendor == vendorId) &&
           (productId < 0 || d.idProduct == productId);
}

struct BulkInterface {
    int number = -1;
    uint8_t in = 0;
    uint8_t out = 0;
};

// The first vendor-specific interface (alternate setting 0) with both bulk endpoints.
bool FindBulkInterface(const LibUsbApi& api, libusb_device* device, BulkInterface* found) {
    libusb_config_descriptor* config = nullptr;
    if (api.libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS || config == nullptr)
        return false;
    bool ok = false;
    for (int i = 0; i < config->bNumInterfaces && !ok; ++i) {
        if (config->interface[i].num_altsetting < 1)
            continue;
        const libusb_interface_descriptor& alt = config->interface[i].altsetting[0];
        if (alt.bInterfaceClass != kVendorSpecificClass)
            continue;
        BulkInterface candidate;
        candidate.number = alt.bInterfaceNumber;
        for (int e = 0; e < alt.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor& ep = alt.endpoint[e];
            if ((ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK)
                continue;
            uint8_t& slot = (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) ? candidate.in : candidate.out;
            if (slot == 0)
                slot = ep.bEndpointAddress;
        }
        if (candidate.in != 0 && candidate.out != 0) {
            *found = candidate;
            ok = true;
        }
    }
    api.libusb_free_config_descriptor(config);
    return ok;
}

// One walk of the session's device list.
class DeviceList {
  public:
    explicit DeviceList(const LibUsbApi& api) : api_(api) {
        const ssize_t count = api_.libusb_get_device_list(api_.context, &devices_);
        count_ = count < 0 ? 0 : static_cast<size_t>(count);
    }
    ~DeviceList() {
        if (devices_ != nullptr)
            api_.libusb_free_device_list(devices_, 1);
    }
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;

    size_t size() const { return count_; }
    libusb_device* operator[](size_t i) const { return devices_[i]; }

  private:
    const LibUsbApi& api_;
    libusb_device** devices_ = nullptr;
    size_t count_ = 0;
};

// True while a device with these IDs is listed at the bus-port path.
bool DevicePresent(const LibUsbApi& api, uint16_t vendorId, uint16_t productId, const std::string& path) {
    DeviceList devices(api);
    for (size_t i = 0; i < devices.size(); ++i) {
        libusb_device_descriptor d;
        if (api.libusb_get_device_descriptor(devices[i], &d) == LIBUSB_SUCCESS && d.idVendor == vendorId &&
            d.idProduct == productId && LibUsbPortPath(api, devices[i]) == path)
            return true;
    }
    return false;
}

class LibUsbBulkLink : public PUsbBulkLink {
  public:
    LibUsbBulkLink(const LibUsbApi* api, libusb_device_handle* handle, const BulkInterface& bulk,
                   const libusb_device_descriptor& descriptor, const std::string& path)
        : api_(api),
          handle_(handle),
          bulk_(bulk),
          vendorId_(descriptor.idVendor),
          productId_(descriptor.idProduct),
          path_(path) {
        ++api_->openDevices;
    }

    ~LibUsbBulkLink() override {
        api_->libusb_release_interface(handle_, bulk_.number);
        api_->libusb_close(handle_);
        --api_->openDevices;
    }

    // Synchronous transfers: nothing stays queued between calls, and bytes that arrived before a
    // time-out are delivered.
    bool ReadsInCaller() const override { return true; }

    UsbTransfer ReadIn(uint8_t* buffer, uint32_t capacity, uint32_t* received, uint32_t timeoutMs) override {
        int got = 0;
        const int status = api_->libusb_bulk_transfer(handle_, bulk_.in, buffer, static_cast<int>(capacity),
                                                      &got, std::max<uint32_t>(timeoutMs, 1));
        *received = static_cast<uint32_t>(got);
        if (status == LIBUSB_ERROR_TIMEOUT && got > 0)
            return UsbTransfer::Done;
        if (status == LIBUSB_ERROR_PIPE) {
            // A halted IN endpoint stays halted until it is cleared; the next read then goes on.
            const int cleared = api_->libusb_clear_halt(handle_, bulk_.in);
            DataPortLog("WinUSB: IN pipe stalled; libusb_clear_halt() Status = %s",
                        api_->libusb_error_name(cleared));
        }
        return Classify(status);
    }
    bool ReadQueued() const override { return false; }
    // A read ends by itself when its time-out runs out.
    void CancelRead() override {}
    bool AbortQueuedRead(uint32_t) override { return true; }

    UsbTransfer WriteOut(const uint8_t* buffer, uint32_t length, uint32_t timeoutMs) override {
        int sent = 0;
        const int status = api_->libusb_bulk_transfer(handle_, bulk_.out, const_cast<uint8_t*>(buffer),
                                                      static_cast<int>(length), &sent, timeoutMs);
        if (status != LIBUSB_SUCCESS || static_cast<uint32_t>(sent) != length) {
            DataPortLog(
                "WinUSB: libusb_bulk_transfer(OUT) failed (or didn't transfer all the data). Status = %s "
                "LengthTransferred = %d DataCount = %u.\n",
                api_->libusb_error_name(status), sent, length);
            return status == LIBUSB_SUCCESS ? UsbTransfer::Failed : Classify(status);
        }
        return UsbTransfer::Done;
    }

    unsigned long LastError() const override { return static_cast<unsigned long>(-lastStatus_.load()); }

  private:
    // An error other than a time-out ends the link only when the device is confirmed absent: a
    // stall or a one-off transfer error on a device that is still there is retried.
    UsbTransfer Classify(int status) {
        if (status == LIBUSB_SUCCESS)
            return UsbTransfer::Done;
        if (status == LIBUSB_ERROR_TIMEOUT)
            return UsbTransfer::TimedOut;
        lastStatus_ = status;
        if (status == LIBUSB_ERROR_NO_DEVICE || !DevicePresent(*api_, vendorId_, productId_, path_))
            return UsbTransfer::Gone;
        return UsbTransfer::Failed;
    }

    const LibUsbApi* api_;
    libusb_device_handle* handle_;
    BulkInterface bulk_;
    uint16_t vendorId_;
    uint16_t productId_;
    std::string path_;
    std::atomic<int> lastStatus_{0};
};

}  // namespace

std::unique_ptr<PUsbBulkLink> OpenUsbBulkLink(const std::string&, int32_t vendorId, int32_t productId,
                                              const std::string& instance, UsbBulkDevice* opened) {
    const LibUsbApi* api = TheLibUsb("WinUSB");
    if (api == nullptr)
        return nullptr;
    DeviceList devices(*api);
    for (size_t i = 0; i < devices.size(); ++i) {
        libusb_device* device = devices[i];
        libusb_device_descriptor descriptor;
        if (api->libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS ||
            !Matches(descriptor, vendorId, productId))
            continue;
        const std::string path = LibUsbPortPath(*api, device);
        if (!instance.empty() && instance != path)
            continue;
        BulkInterface bulk;
        if (!FindBulkInterface(*api, device, &bulk))
            continue;
        libusb_device_handle* handle = nullptr;
        int status = api->libusb_open(device, &handle);
        if (status != LIBUSB_SUCCESS) {
            DataPortLog("WinUSB: Failed to open device: %s Status = %s", path.c_str(),
                        api->libusb_error_name(status));
            continue;
        }
        api->libusb_set_auto_detach_kernel_driver(handle, 1);
        status = api->libusb_claim_interface(handle, bulk.number);
        if (status != LIBUSB_SUCCESS) {
            DataPortLog("WinUSB: Failed to claim interface %d of device: %s Status = %s", bulk.number,
                        path.c_str(), api->libusb_error_name(status));
            api->libusb_close(handle);
            continue;
        }
        DataPortLog(
            "WinUSB: Found WinUSB device! VendorId: %04X ProductId: %04X DeviceInstance: %s Device path: %s",
            descriptor.idVendor, descriptor.idProduct, path.c_str(), path.c_str());
        opened->vendorId = descriptor.idVendor;
        opened->productId = descriptor.idProduct;
        opened->instance = path;
        opened->path = path;
        return std::make_unique<LibUsbBulkLink>(api, handle, bulk, descriptor, path);
    }
    DataPortLog("WinUSB: USB device not found!");
    return nullptr;
}

bool DetectUsbBulkDevices(int32_t vendorId, int32_t productId, const std::string& guidText, bool includeGuid,
                          std::vector<std::string>* identifiers) {
    const LibUsbApi* loaded = TheLibUsb("WinUSB");
    if (loaded == nullptr)
        return false;
    const LibUsbApi& api = *loaded;
    DeviceList devices(api);
    for (size_t i = 0; i < devices.size(); ++i) {
        libusb_device_descriptor descriptor;
        BulkInterface bulk;
        if (api.libusb_get_device_descriptor(devices[i], &descriptor) != LIBUSB_SUCCESS ||
            !Matches(descriptor, vendorId, productId) || !FindBulkInterface(api, devices[i], &bulk))
            continue;
        const std::string identifier =
            WinUsbDeviceIdentifier(Format("%04X", descriptor.idVendor), Format("%04X", descriptor.idProduct),
                                   includeGuid ? guidText : std::string(), LibUsbPortPath(api, devices[i]));
        DataPortLog("WinUSB:              Added data port identifier: %s", identifier.c_str());
        identifiers->push_back(identifier);
    }
    return !identifiers->empty();
}

std::string UsbBulkLibraryProblem() {
    if (TheLibUsb("WinUSB") != nullptr)
        return std::string();
    return Format("libusb-1.0 (%s) is not installed.", kLibUsbSoname);
}

}  // namespace qlq
