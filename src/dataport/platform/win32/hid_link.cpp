// The HID device over SetupAPI, HID.dll and overlapped ReadFile / WriteFile, the libraries loaded
// at run time at every open.
#include <windows.h>
// The HID declarations need windows.h first.
#include <hidsdi.h>

#include <vector>

#include "dataport/data_port_log.h"
#include "dataport/platform/hid_link.h"
#include "dataport/platform/system_library.h"
#include "dataport/platform/win32/setupapi_devices.h"
#include "foundation/format.h"
#include "foundation/wide_string.h"

namespace qlq {

namespace {

constexpr char kPort[] = "HBX-USB-HID";
constexpr DWORD kWriteWaitMs = 50;
constexpr DWORD kReadGraceMs = 50;

struct HidApi {
    SetupApi setupApi;
    PSystemLibrary hid;
    BOOL(WINAPI* CancelIo)(HANDLE) = nullptr;
    decltype(&::HidD_GetHidGuid) HidD_GetHidGuid = nullptr;
    decltype(&::HidD_GetAttributes) HidD_GetAttributes = nullptr;
    decltype(&::HidD_GetPreparsedData) HidD_GetPreparsedData = nullptr;
    decltype(&::HidD_FreePreparsedData) HidD_FreePreparsedData = nullptr;
    decltype(&::HidP_GetCaps) HidP_GetCaps = nullptr;

    bool Load() {
        CancelIo = reinterpret_cast<BOOL(WINAPI*)(HANDLE)>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CancelIo")));
        if (CancelIo == nullptr) {
            DataPortLogSystemError(GetLastError(),
                                   "HBX-USB-HID: Failed to get CancelIo() proc address! GetLastError() = %u",
                                   static_cast<unsigned>(GetLastError()));
            return false;
        }
        if (!setupApi.Open(kPort))
            return false;
        if (!hid.Open("hid.dll")) {
            DataPortLogSystemError(hid.LastErrorCode(),
                                   "HBX-USB-HID: Failed to load library hid.dll! GetLastError() = %u",
                                   static_cast<unsigned>(hid.LastErrorCode()));
            setupApi.library.Close();
            return false;
        }
        const bool all = setupApi.FindAll() && hid.Find("HidD_GetHidGuid", &HidD_GetHidGuid) &&
                         hid.Find("HidD_GetAttributes", &HidD_GetAttributes) &&
                         hid.Find("HidD_GetPreparsedData", &HidD_GetPreparsedData) &&
                         hid.Find("HidD_FreePreparsedData", &HidD_FreePreparsedData) &&
                         hid.Find("HidP_GetCaps", &HidP_GetCaps);
        if (!all) {
            DataPortLogSystemError(GetLastError(),
                                   "HBX-USB-HID: Failed to get all proc addresses! GetLastError() = %u",
                                   static_cast<unsigned>(GetLastError()));
            hid.Close();
            setupApi.library.Close();
            return false;
        }
        return true;
    }
};

class Win32HidLink : public PHidLink {
  public:
    Win32HidLink(std::unique_ptr<HidApi> api, const std::string& path, HANDLE file, const HIDP_CAPS& caps)
        : api_(std::move(api)),
          path_(path),
          file_(file),
          caps_(caps),
          event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Win32HidLink() override {
        CloseHandle(file_);
        CloseHandle(event_);
    }

    HidTransfer ReadReport(uint8_t* report, uint32_t* received, uint32_t timeoutMs) override {
        OVERLAPPED ov{};
        ov.hEvent = event_;
        ResetEvent(event_);
        *received = 0;
        if (!ReadFile(file_, report, kUsbReportSize, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING) {
            const DWORD error = GetLastError();
            DataPortLogSystemError(error, "ReadFile() failed. GetLastError() = %lu.\n", error);
            return Classify(error);
        }
        if (WaitForSingleObject(event_, timeoutMs + kReadGraceMs) != WAIT_OBJECT_0) {
            DataPortLogSystemError(GetLastError(), "ReadFile() timeout. GetLastError() = %lu.\n",
                                   GetLastError());
            if (!api_->CancelIo(file_))
                DataPortLogSystemError(
                    GetLastError(), "ReadFile(),CancelIo() failed. GetLastError() = %lu.\n", GetLastError());
        }
        DWORD got = 0;
        if (!GetOverlappedResult(file_, &ov, &got, TRUE)) {
            const DWORD error = GetLastError();
            DataPortLogSystemError(error, "ReadFile(),GetOverlappedResult() failed. GetLastError() = %lu.\n",
                                   error);
            return Classify(error);
        }
        *received = got;
        return got == 0 ? HidTransfer::Failed : HidTransfer::Done;
    }

    HidTransfer WriteReport(const uint8_t* report) override {
        OVERLAPPED ov{};
        ov.hEvent = event_;
        ResetEvent(event_);
        DWORD sent = 0;
        if (!WriteFile(file_, report, kUsbReportSize, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING) {
            const DWORD error = GetLastError();
            DataPortLogSystemError(
                error, "HBX-USB-HID: WriteFile() failed. BytesWritten = %u GetLastError() = %lu.\n", 0u,
                error);
            return Classify(error);
        }
        if (WaitForSingleObject(event_, kWriteWaitMs) != WAIT_OBJECT_0) {
            DataPortLogSystemError(
                GetLastError(),
                "HBX-USB-HID: WaitForSingleObject() failed. BytesWritten = %u GetLastError() = %lu.\n", 0u,
                GetLastError());
            api_->CancelIo(file_);
        }
        const BOOL ok = GetOverlappedResult(file_, &ov, &sent, TRUE);
        if (ok && sent == caps_.OutputReportByteLength)
            return HidTransfer::Done;
        const DWORD error = GetLastError();
        DataPortLogSystemError(
            error,
            "HBX-USB-HID: Check failed: !Success || BytesWritten != pCapabilities->InputReportByteLength; "
            "BytesWritten = %u pCapabilities->InputReportByteLength = %u GetLastError() = %lu.\n",
            static_cast<unsigned>(sent), static_cast<unsigned>(caps_.InputReportByteLength), error);
        return ok ? HidTransfer::Failed : Classify(error);
    }

    uint32_t OutputReportLength() const override { return caps_.OutputReportByteLength; }

    void Flush() override { FlushFileBuffers(file_); }

  private:
    // The device has gone only when it is confirmed absent; otherwise the caller retries.
    HidTransfer Classify(DWORD error) const {
        GUID guid;
        api_->HidD_GetHidGuid(&guid);
        return DeviceConfirmedGone(api_->setupApi, guid, path_, error) ? HidTransfer::Gone
                                                                       : HidTransfer::Failed;
    }

    std::unique_ptr<HidApi> api_;
    std::string path_;
    HANDLE file_;
    HIDP_CAPS caps_;
    HANDLE event_;
};

void LogCaps(const HIDP_CAPS& c) {
    if (!DataPortLogEnabled())
        return;
    DataPortLog("HBX-USB-HID: %s%X", "Usage Page: ", c.UsagePage);
    const struct {
        const char* name;
        int value;
    } lines[] = {{"Input Report Byte Length: ", c.InputReportByteLength},
                 {"Output Report Byte Length: ", c.OutputReportByteLength},
                 {"Feature Report Byte Length: ", c.FeatureReportByteLength},
                 {"Number of Link Collection Nodes: ", c.NumberLinkCollectionNodes},
                 {"Number of Input Button Caps: ", c.NumberInputButtonCaps},
                 {"Number of InputValue Caps: ", c.NumberInputValueCaps},
                 {"Number of InputData Indices: ", c.NumberInputDataIndices},
                 {"Number of Output Button Caps: ", c.NumberOutputButtonCaps},
                 {"Number of Output Value Caps: ", c.NumberOutputValueCaps},
                 {"Number of Output Data Indices: ", c.NumberOutputDataIndices},
                 {"Number of Feature Button Caps: ", c.NumberFeatureButtonCaps},
                 {"Number of Feature Value Caps: ", c.NumberFeatureValueCaps},
                 {"Number of Feature Data Indices: ", c.NumberFeatureDataIndices}};
    for (const auto& line : lines) DataPortLog("HBX-USB-HID: %s%d", line.name, line.value);
}

// Walks the present HID interfaces with these IDs; `each` gets the match ordinal, the path and an
// open handle, and keeps it (returning true) or lets it be closed.
template <typename F>
bool Search(HidApi& api, uint32_t vendorId, uint32_t productId, F each) {
    GUID guid;
    api.HidD_GetHidGuid(&guid);
    if (DataPortLogEnabled())
        DataPortLog(
            "HBX-USB-HID: HID Class GUID: %s",
            Format("%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", static_cast<unsigned>(guid.Data1),
                   guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                   guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7])
                .c_str());
    DeviceInterfaceSet set(api.setupApi, guid, kPresentInterfaces, InterfaceWalkLog{kPort});
    if (!set.Valid())
        return false;
    bool kept = false;
    uint32_t match = 0;
    set.ForEach([&](const wchar_t* devicePath, SP_DEVINFO_DATA*) {
        const std::string path = WStringToUtf8(devicePath);
        HANDLE file = CreateFileW(devicePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            DataPortLogSystemError(GetLastError(),
                                   "HBX-USB-HID: Failed to open device: %s GetLastError() = %u", path.c_str(),
                                   static_cast<unsigned>(GetLastError()));
            return true;
        }
        DataPortLog("HBX-USB-HID: Successfully opened device: %s", path.c_str());
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof(attributes);
        if (!api.HidD_GetAttributes(file, &attributes)) {
            DataPortLogSystemError(GetLastError(),
                                   "HBX-USB-HID: Failed to get HID attributes! GetLastError() = %u",
                                   static_cast<unsigned>(GetLastError()));
            CloseHandle(file);
            return true;
        }
        DataPortLog("HBX-USB-HID: HID device Vendor ID: 0x%04X Product ID: 0x%04X", attributes.VendorID,
                    attributes.ProductID);
        if (attributes.VendorID != vendorId || attributes.ProductID != productId) {
            CloseHandle(file);
            return true;
        }
        DataPortLog("HBX-USB-HID: Found HBX USB HID device! DeviceInstance: %u Device path: %s", match,
                    path.c_str());
        kept = each(match++, path, file);
        if (!kept)
            CloseHandle(file);
        return !kept;
    });
    return kept;
}

}  // namespace

std::unique_ptr<PHidLink> OpenHidLink(uint32_t vendorId, uint32_t productId, uint32_t instance) {
    auto api = std::make_unique<HidApi>();
    if (!api->Load())
        return nullptr;
    HANDLE opened = INVALID_HANDLE_VALUE;
    std::string openedPath;
    HIDP_CAPS caps{};
    HidApi& a = *api;
    const bool found =
        Search(a, vendorId, productId, [&](uint32_t match, const std::string& path, HANDLE file) {
            if (match != instance)
                return false;
            PHIDP_PREPARSED_DATA preparsed = nullptr;
            if (a.HidD_GetPreparsedData(file, &preparsed)) {
                a.HidP_GetCaps(preparsed, &caps);
                a.HidD_FreePreparsedData(preparsed);
            }
            LogCaps(caps);
            opened = file;
            openedPath = path;
            return true;
        });
    if (!found) {
        DataPortLog("HBX-USB-HID: USB HID device not found!");
        return nullptr;
    }
    return std::make_unique<Win32HidLink>(std::move(api), openedPath, opened, caps);
}

bool DetectHidDevices(uint32_t vendorId, uint32_t productId, std::vector<std::string>* paths) {
    HidApi api;
    if (!api.Load())
        return false;
    Search(api, vendorId, productId, [&](uint32_t, const std::string& path, HANDLE) {
        paths->push_back(path);
        return false;
    });
    return !paths->empty();
}

std::string HidLibraryProblem() {
    PSystemLibrary library;
    if (library.Open("hid.dll"))
        return std::string();
    return "HID (hid.dll) is not available.";
}

}  // namespace qlq
