// The bulk device over SetupAPI and WinUSB: one overlapped read kept queued on the IN pipe, writes
// on the OUT pipe with its transfer time-out, everything through entry points loaded at run time.
#include "dataport/platform/usb_bulk_link.h"

#include <atomic>
#include <vector>

#include "dataport/data_port_log.h"
#include "dataport/identifier.h"
#include "dataport/platform/win32/setupapi_devices.h"
#include "dataport/platform/win32/winusb_api.h"
#include "foundation/format.h"
#include "foundation/wide_string.h"

namespace qlq {

namespace {

// Compared with the PipeType that WinUsb_QueryPipe reports; pipes of other types are passed over
// when a device is opened.
constexpr UCHAR kBulkPipe = 2;
// The port's enumerations log every failed step, the end of the list included.
constexpr InterfaceWalkLog kWalkLog = {"WinUSB", true};

// Reduces a device instance ID to its last part: "USB\VID_12AB&PID_34CD\A1" gives "A1". Text
// without a backslash comes back whole.
std::string AfterLastBackslash(const std::string& text) {
    const size_t slash = text.rfind('\\');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

bool GuidOf(const std::string& text, GUID* guid) {
    if (!ParseGuidText(text, guid)) {
        DataPortLog("WinUSB: IIDFromString() returned failure!");
        return false;
    }
    DataPortLog("WinUSB: Device GUID: %s", text.c_str());
    return true;
}

struct PolicyName {
    ULONG type;
    const char* name;
};
constexpr PolicyName kInPolicies[] = {{AUTO_CLEAR_STALL, "AUTO_CLEAR_STALL"},
                                      {PIPE_TRANSFER_TIMEOUT, "PIPE_TRANSFER_TIMEOUT"},
                                      {IGNORE_SHORT_PACKETS, "IGNORE_SHORT_PACKETS"},
                                      {ALLOW_PARTIAL_READS, "ALLOW_PARTIAL_READS"},
                                      {AUTO_FLUSH, "AUTO_FLUSH"},
                                      {RAW_IO, "RAW_IO"},
                                      {MAXIMUM_TRANSFER_SIZE, "MAXIMUM_TRANSFER_SIZE"},
                                      {RESET_PIPE_ON_RESUME, "RESET_PIPE_ON_RESUME"}};
// Separate from the IN table because some policies belong to one direction, such as
// SHORT_PACKET_TERMINATE for writes and AUTO_FLUSH for reads.
constexpr PolicyName kOutPolicies[] = {{SHORT_PACKET_TERMINATE, "SHORT_PACKET_TERMINATE"},
                                       {PIPE_TRANSFER_TIMEOUT, "PIPE_TRANSFER_TIMEOUT"},
                                       {RAW_IO, "RAW_IO"},
                                       {MAXIMUM_TRANSFER_SIZE, "MAXIMUM_TRANSFER_SIZE"},
                                       {RESET_PIPE_ON_RESUME, "RESET_PIPE_ON_RESUME"}};

// Owns the device file, the WinUSB handle and both events until destruction. A read may outlive
// the ReadIn call that queued it, while WriteOut finishes its transfer before returning. Each
// direction has its own event, so the end of a write is not mistaken for the end of the read.
class WinUsbBulkLink : public PUsbBulkLink {
  public:
    WinUsbBulkLink(std::shared_ptr<WinUsbApi> api, const GUID& guid, const std::string& path, HANDLE file,
                   WINUSB_INTERFACE_HANDLE usb, UCHAR in, UCHAR out)
        : api_(std::move(api)), guid_(guid), path_(path), file_(file), usb_(usb), in_(in), out_(out) {
        // Manual-reset events stay signalled after a successful wait, so ReadIn and WriteOut must
        // clear them before they start a new transfer.
        writeEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        readEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        LogPolicies("IN", in_, kInPolicies, std::size(kInPolicies));
        // Besides logging, this seeds outTimeout_ with the pipe's current time-out, which WriteOut
        // compares with the requested one.
        LogPolicies("OUT", out_, kOutPolicies, std::size(kOutPolicies));
        ULONG one = 1;
        if (api_->WinUsb_SetPipePolicy(usb_, in_, AUTO_CLEAR_STALL, sizeof(one), &one))
            DataPortLog("WinUSB: IN pipe: AUTO_CLEAR_STALL enabled.");
        else
            DataPortLogSystemError(
                GetLastError(), "WinUSB: Failed to enable AUTO_CLEAR_STALL for IN pipe. GetLastError() = %u",
                static_cast<unsigned>(GetLastError()));
        // A write that exactly fills its last packet is then followed by a zero-length one, so the
        // device can tell where it ends: with 512-byte packets, 1024 bytes go out as 512, 512 and
        // 0.
        if (api_->WinUsb_SetPipePolicy(usb_, out_, SHORT_PACKET_TERMINATE, sizeof(one), &one))
            DataPortLog("WinUSB: OUT pipe: SHORT_PACKET_TERMINATE enabled.");
        else
            DataPortLogSystemError(
                GetLastError(),
                "WinUSB: Failed to enable SHORT_PACKET_TERMINATE for OUT pipe. GetLastError() = %u",
                static_cast<unsigned>(GetLastError()));
        // The queued read waits for as long as it takes.
        ULONG zero = 0;
        // Zero turns the pipe's own time-out off. ReadIn's timeoutMs limits only how long the
        // caller waits, not how long the transfer may run.
        api_->WinUsb_SetPipePolicy(usb_, in_, PIPE_TRANSFER_TIMEOUT, sizeof(zero), &zero);
    }

    ~WinUsbBulkLink() override {
        api_->CancelIo(file_);
        // CancelIo covers only requests issued by the calling thread; CancelIoEx with a null
        // OVERLAPPED covers those of the other threads too, where the system offers it.
        if (api_->CancelIoEx != nullptr)
            api_->CancelIoEx(file_, nullptr);
        // The WinUSB handle was created from file_, so it is freed before the file is closed.
        api_->WinUsb_Free(usb_);
        CloseHandle(file_);
        CloseHandle(writeEvent_);
        CloseHandle(readEvent_);
    }

    // Queues a read if none is pending, then waits up to timeoutMs for it. After TimedOut the read
    // stays queued and the system may still write to its buffer, so the caller must keep that
    // buffer alive and unchanged. A later call goes on waiting for the same read and ignores its
    // own buffer and capacity.
    UsbTransfer ReadIn(uint8_t* buffer, uint32_t capacity, uint32_t* received, uint32_t timeoutMs) override {
        *received = 0;
        if (!queued_) {
            ResetEvent(readEvent_);
            readOverlapped_ = OVERLAPPED{};
            readOverlapped_.hEvent = readEvent_;
            // Success at once and ERROR_IO_PENDING are treated alike: both lead to the wait below,
            // and the result is collected in one place.
            if (!api_->WinUsb_ReadPipe(usb_, in_, buffer, capacity, nullptr, &readOverlapped_) &&
                GetLastError() != ERROR_IO_PENDING) {
                const DWORD error = Remember(GetLastError());
                DataPortLogSystemError(
                    error,
                    "WinUSB: WinUsb_ReadPipe() failed to start pipe read (pipe handle closed?). Success = %d "
                    "GetLastError() = %lu BufferLength = %u.\n",
                    0, error, capacity);
                return Classify(error);
            }
            queued_ = true;
        }
        if (WaitForSingleObject(readEvent_, timeoutMs) != WAIT_OBJECT_0)
            return UsbTransfer::TimedOut;
        // The read is over whatever its result, so the next call starts a new one.
        queued_ = false;
        ULONG got = 0;
        // FALSE means no waiting, as the event has already shown that the read is complete.
        if (api_->WinUsb_GetOverlappedResult(usb_, &readOverlapped_, &got, FALSE)) {
            *received = got;
            return UsbTransfer::Done;
        }
        // Taken before AbortPipe, whose own calls could replace the thread's last error.
        const DWORD error = Remember(GetLastError());
        *received = got;
        // A cancelled read, for example after CancelRead, is no device fault, so the pipe is left
        // alone and the device's presence is not checked.
        if (error == ERROR_OPERATION_ABORTED)
            return UsbTransfer::Aborted;
        AbortPipe();
        return Classify(error);
    }

    bool ReadQueued() const override { return queued_; }

    // Only asks for the cancel and leaves queued_ set; the next ReadIn collects the outcome, which
    // is Done if the data arrived first.
    void CancelRead() override {
        if (api_->CancelIoEx != nullptr) {
            // ERROR_NOT_FOUND means there was no such request left to cancel, as when the read has
            // just finished, so it is not logged.
            if (!api_->CancelIoEx(file_, &readOverlapped_) && GetLastError() != ERROR_NOT_FOUND)
                DataPortLogSystemError(GetLastError(), "WinUSB: CancelIo() failed. GetLastError() = %lu\n",
                                       GetLastError());
        } else {
            AbortPipe();
        }
    }

    // Unlike CancelRead, this waits until the read has ended. True means the buffer is free again;
    // on false the read still counts as queued and the buffer must stay valid.
    bool AbortQueuedRead(uint32_t timeoutMs) override {
        AbortPipe();
        if (WaitForSingleObject(readEvent_, timeoutMs) != WAIT_OBJECT_0) {
            Remember(GetLastError());
            return false;
        }
        ULONG got = 0;
        // The result is fetched and dropped: bytes that arrived before the abort do not reach the
        // caller.
        api_->WinUsb_GetOverlappedResult(usb_, &readOverlapped_, &got, FALSE);
        queued_ = false;
        return true;
    }

    // Returns Done only when all length bytes were sent. The time limit is enforced by the pipe
    // policy, not by a timed wait here, so it must be in place before the transfer starts.
    UsbTransfer WriteOut(const uint8_t* buffer, uint32_t length, uint32_t timeoutMs) override {
        // The policy is set only when the value changes: writes with 500, 500 and 1000 ms need at
        // most two policy calls.
        if (timeoutMs != outTimeout_) {
            ULONG value = timeoutMs;
            if (!api_->WinUsb_SetPipePolicy(usb_, out_, PIPE_TRANSFER_TIMEOUT, sizeof(value), &value)) {
                const DWORD error = Remember(GetLastError());
                DataPortLogSystemError(
                    error,
                    "WinUSB: WinUsb_SetPipePolicy(OUT, PIPE_TRANSFER_TIMEOUT) failed. GetLastError() = "
                    "%lu.\n",
                    error);
                return Classify(error);
            }
            // Updated only after the policy call succeeded, so a failed change is tried again by
            // the next write.
            outTimeout_ = timeoutMs;
        }
        OVERLAPPED overlapped{};
        overlapped.hEvent = writeEvent_;
        ResetEvent(writeEvent_);
        ULONG sent = 0;
        BOOL ok =
            api_->WinUsb_WritePipe(usb_, out_, const_cast<uint8_t*>(buffer), length, &sent, &overlapped);
        if (ok) {
            if (sent == length)
                return UsbTransfer::Done;
            // The call succeeded: the number is whatever came before, so the line stays as it is.
            DataPortLog(
                "WinUSB: WinUsb_WritePipe() didn't transfer all the data. Success = %d GetLastError() = %lu "
                "LengthTransferred = %u DataCount = %u.\n",
                1, GetLastError(), static_cast<unsigned>(sent), length);
            return UsbTransfer::Failed;
        }
        DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            // TRUE waits for completion. The OVERLAPPED is on this stack frame and the buffer is
            // the caller's, so returning earlier would leave the system using memory that may be
            // gone.
            ok = api_->WinUsb_GetOverlappedResult(usb_, &overlapped, &sent, TRUE);
            if (ok && sent == length)
                return UsbTransfer::Done;
            // A short transfer that succeeded has no error code of its own, so ERROR_IO_PENDING
            // stands in for it in the log and in LastError().
            error = ok ? ERROR_IO_PENDING : GetLastError();
        }
        Remember(error);
        DataPortLogSystemError(
            error,
            "WinUSB: WinUsb_WritePipe() failed (or didn't transfer all the data). Success = %d "
            "GetLastError() = "
            "%lu LengthTransferred = %u DataCount = %u.\n",
            ok ? 1 : 0, error, static_cast<unsigned>(sent), length);
        return Classify(error);
    }

    unsigned long LastError() const override { return lastError_; }

  private:
    // A transfer error ends the link only when the device is confirmed absent; a stalled or failed
    // transfer on a device still there is retried.
    UsbTransfer Classify(DWORD error) const {
        // The GUID and path kept from opening identify this very device for the presence check, so
        // another device of the same kind does not count as this one.
        return DeviceConfirmedGone(api_->setupApi, guid_, path_, error) ? UsbTransfer::Gone
                                                                        : UsbTransfer::Failed;
    }
    // Stores the code for LastError() and hands it back, so a caller can capture and record it in
    // one expression before other calls disturb it.
    DWORD Remember(DWORD error) {
        lastError_ = error;
        return error;
    }
    void AbortPipe() {
        if (!api_->WinUsb_AbortPipe(usb_, in_))
            DataPortLogSystemError(
                GetLastError(),
                "WinUSB: WinUsb_AbortPipe() failed (pipe handle closed?). Success = %d GetLastError() = "
                "%lu\n",
                0, GetLastError());
    }
    void LogPolicies(const char* pipeName, UCHAR pipe, const PolicyName* policies, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            // Some policies are a single byte. Starting from zero keeps the unused upper bytes
            // from showing up in the logged value.
            ULONG value = 0;
            ULONG length = sizeof(value);
            if (api_->WinUsb_GetPipePolicy(usb_, pipe, policies[i].type, &length, &value))
                DataPortLog("WinUSB: %s pipe %s: %u (ValueLength: %u)", pipeName, policies[i].name,
                            static_cast<unsigned>(value), static_cast<unsigned>(length));
            else
                DataPortLog("WinUSB: %s pipe %s: Failed to read value! (ValueLength: %u)", pipeName,
                            policies[i].name, static_cast<unsigned>(length));
            // If the time-out cannot be read, value is still zero and the cache holds 0.
            if (pipe == out_ && policies[i].type == PIPE_TRANSFER_TIMEOUT)
                outTimeout_ = value;
        }
    }

    std::shared_ptr<WinUsbApi> api_;
    GUID guid_;
    std::string path_;
    HANDLE file_;
    WINUSB_INTERFACE_HANDLE usb_;
    UCHAR in_;
    UCHAR out_;
    // The time-out last known to be set on the OUT pipe, in milliseconds.
    uint32_t outTimeout_ = 0;
    HANDLE writeEvent_ = nullptr;
    HANDLE readEvent_ = nullptr;
    // A member, not a local, because the system uses it for as long as the read is queued, across
    // several ReadIn calls.
    OVERLAPPED readOverlapped_{};
    // True from the start of a read until its result is collected, so it can still be true when
    // the transfer itself has ended.
    bool queued_ = false;
    // Atomic so that LastError() can be called while another thread is in a transfer.
    std::atomic<unsigned long> lastError_{0};
};

// Reads the thread's last error, so it belongs directly after the failing call.
// ERROR_FILE_NOT_FOUND stays silent, since a listed interface may have no device behind it.
void LogOpenFailure(const std::string& path) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND)
        DataPortLogSystemError(error, "WinUSB: Failed to open device: %s GetLastError() = %u", path.c_str(),
                               static_cast<unsigned>(error));
}

// Opens the interface at `path`; null (logged) when it is not a device with both bulk pipes of
// the requested IDs.
std::unique_ptr<PUsbBulkLink> OpenInterface(const std::shared_ptr<WinUsbApi>& api, const GUID& guid,
                                            const std::string& path, int32_t vendorId, int32_t productId,
                                            UsbBulkDevice* opened) {
    // WinUSB requires a handle opened with FILE_FLAG_OVERLAPPED, and the queued read depends on it
    // as well.
    HANDLE file = CreateFileW(Utf8ToWString(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        LogOpenFailure(path);
        return nullptr;
    }
    WINUSB_INTERFACE_HANDLE usb = nullptr;
    if (!api->WinUsb_Initialize(file, &usb)) {
        DataPortLogSystemError(
            GetLastError(),
            "WinUSB: Failed to initialize WinUSB interface for device: %s GetLastError() = %u", path.c_str(),
            static_cast<unsigned>(GetLastError()));
        CloseHandle(file);
        LogOpenFailure(path);
        return nullptr;
    }
    DataPortLog("WinUSB: Successfully opened device: %s", path.c_str());
    USB_DEVICE_DESCRIPTOR descriptor{};
    ULONG length = 0;
    if (!api->WinUsb_GetDescriptor(usb, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0x0409,
                                   reinterpret_cast<PUCHAR>(&descriptor), sizeof(descriptor), &length)) {
        DataPortLogSystemError(GetLastError(),
                               "WinUSB: Failed to read USB device descriptor! GetLastError() = %u",
                               static_cast<unsigned>(GetLastError()));
        // Until the link object takes both handles over, each early return has to release them
        // here, the WinUSB handle first.
        api->WinUsb_Free(usb);
        CloseHandle(file);
        return nullptr;
    }
    DataPortLog("WinUSB: USB device Vendor ID: 0x%04X Product ID: 0x%04X", descriptor.idVendor,
                descriptor.idProduct);
    // Zero stands for "not found"; endpoint address 0 is the control endpoint and cannot be a bulk
    // pipe.
    UCHAR in = 0;
    UCHAR out = 0;
    // The pipe index is a UCHAR, so 256 steps cover its range; normally ERROR_NO_MORE_ITEMS ends
    // the loop much earlier.
    for (unsigned index = 0; index < 256; ++index) {
        WINUSB_PIPE_INFORMATION pipe{};
        if (!api->WinUsb_QueryPipe(usb, 0, static_cast<UCHAR>(index), &pipe)) {
            const DWORD error = GetLastError();
            if (error == ERROR_NO_MORE_ITEMS)
                break;
            DataPortLogSystemError(error, "WinUSB: Failed to query pipe index %u. GetLastError() = %u", index,
                                   static_cast<unsigned>(error));
            continue;
        }
        if (pipe.PipeType != kBulkPipe)
            continue;
        // The top bit of an endpoint address gives the direction: 0x81 goes to in, 0x02 to out.
        // The first bulk pipe of each direction is kept and later ones are ignored.
        UCHAR& slot = (pipe.PipeId & 0x80) ? in : out;
        if (slot == 0)
            slot = pipe.PipeId;
    }
    // A negative ID accepts any device.
    if ((vendorId >= 0 && vendorId != descriptor.idVendor) ||
        (productId >= 0 && productId != descriptor.idProduct) || in == 0 || out == 0) {
        api->WinUsb_Free(usb);
        CloseHandle(file);
        return nullptr;
    }
    opened->vendorId = descriptor.idVendor;
    opened->productId = descriptor.idProduct;
    opened->path = path;
    DataPortLog(
        "WinUSB: Found WinUSB device! VendorId: %04X ProductId: %04X DeviceInstance: %s Device path: %s",
        descriptor.idVendor, descriptor.idProduct, opened->instance.c_str(), path.c_str());
    return std::make_unique<WinUsbBulkLink>(api, guid, path, file, usb, in, out);
}

// The four characters after `key` in `id`, the whole ID when `key` is absent.
std::string IdField(const std::string& id, const char* key) {
    // Both keys in use are four characters long, hence the offset: "VID_" in
    // "USB\VID_12AB&PID_34CD" gives "12AB".
    const size_t pos = id.find(key);
    return pos == std::string::npos ? id : id.substr(pos + 4, 4);
}

}  // namespace

// Opens the first listed interface that fits the IDs and, unless instance is empty, the instance.
// Rely on *opened only when a link is returned: its instance field is overwritten for each
// candidate tried.
std::unique_ptr<PUsbBulkLink> OpenUsbBulkLink(const std::string& guidText, int32_t vendorId,
                                              int32_t productId, const std::string& instance,
                                              UsbBulkDevice* opened) {
    const std::shared_ptr<WinUsbApi> api = WinUsbApi::Load();
    GUID guid;
    if (!api || !GuidOf(guidText, &guid))
        return nullptr;
    DeviceInterfaceSet set(api->setupApi, guid, kListedInterfaces, kWalkLog);
    if (!set.Valid())
        return nullptr;
    std::unique_ptr<PUsbBulkLink> link;
    set.ForEach([&](const wchar_t* devicePath, SP_DEVINFO_DATA* info) {
        const std::string path = WStringToUtf8(devicePath);
        std::string instanceId;
        if (!set.InstanceId(info, &instanceId))
            return true;
        // Set before OpenInterface, which logs it.
        opened->instance = AfterLastBackslash(instanceId);
        if (instance.empty() || instance == opened->instance)
            link = OpenInterface(api, guid, path, vendorId, productId, opened);
        // False once a link is open, which ends the walk; a candidate that fails to open leads on
        // to the next.
        return !link;
    });
    if (!link)
        DataPortLog("WinUSB: USB device not found!");
    return link;
}

// Matches by the hardware ID text and opens no device, so one in use elsewhere can still be found.
// Identifiers are appended to the caller's list, and the result is true if that list is not empty
// at the end.
bool DetectUsbBulkDevices(int32_t vendorId, int32_t productId, const std::string& guidText, bool includeGuid,
                          std::vector<std::string>* identifiers) {
    const std::shared_ptr<WinUsbApi> api = WinUsbApi::Load();
    GUID guid;
    if (!api || !GuidOf(guidText, &guid))
        return false;
    DeviceInterfaceSet set(api->setupApi, guid, kPresentInterfaces, kWalkLog);
    if (!set.Valid())
        return false;
    set.ForEach([&](const wchar_t* devicePath, SP_DEVINFO_DATA* info) {
        DataPortLog("WinUSB: Found device! DevInst = 0x%08X DevicePath = %s",
                    static_cast<unsigned>(info->DevInst), WStringToUtf8(devicePath).c_str());
        std::string instanceId;
        if (!set.InstanceId(info, &instanceId)) {
            DataPortLog("WinUSB:              Failed to get device instance id!");
            return true;
        }
        DataPortLog("WinUSB:              Device Instance ID: %s", instanceId.c_str());
        std::vector<std::string> hardwareIds;
        if (!set.HardwareIds(info, &hardwareIds)) {
            DataPortLog("WinUSB:              Failed to get hardware id list!");
            return true;
        }
        for (size_t k = 0; k < hardwareIds.size(); ++k)
            DataPortLog("WinUSB:              Hardware ID %u: %s", static_cast<unsigned>(k),
                        hardwareIds[k].c_str());
        // Upper case is needed because the "VID_" and "PID_" searches and the %04X digits below
        // are case-sensitive.
        std::string first = hardwareIds[0];
        for (char& c : first)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        const std::string vid = IdField(first, "VID_");
        const std::string pid = IdField(first, "PID_");
        // A substring search, since IdField returns the whole ID when the key is absent. A
        // vendorId of 4779 is looked for as "12AB"; a negative one is not checked.
        if ((vendorId >= 0 &&
             vid.find(Format("%04X", static_cast<unsigned>(vendorId))) == std::string::npos) ||
            (productId >= 0 &&
             pid.find(Format("%04X", static_cast<unsigned>(productId))) == std::string::npos))
            return true;
        const std::string identifier = WinUsbDeviceIdentifier(
            vid, pid, includeGuid ? guidText : std::string(), AfterLastBackslash(instanceId));
        DataPortLog("WinUSB:              Added data port identifier: %s", identifier.c_str());
        identifiers->push_back(identifier);
        return true;
    });
    return !identifiers->empty();
}

// An empty string means the library can be loaded. This is only a probe: the module is not handed
// to the caller, and its entry points are not checked.
std::string UsbBulkLibraryProblem() {
    PSystemLibrary library;
    if (library.Open("winusb.dll"))
        return std::string();
    return "WinUSB (winusb.dll) is not available.";
}

}  // namespace qlq
