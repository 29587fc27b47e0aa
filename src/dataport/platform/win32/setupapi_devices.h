#pragma once
// SetupAPI for both USB ports (HID and WinUSB): setupapi.dll loaded at run time with every entry
// point they use, the walk over the device interfaces of one class, and the check whether a device
// whose transfer failed is still present. Every walk holds the process's USB system lock.
#include <windows.h>
// SetupAPI's declarations need windows.h first.
#include <setupapi.h>

#include <string>
#include <vector>

#include "dataport/platform/system_library.h"
#include "dataport/platform/usb_system_lock.h"

namespace qlq {

struct SetupApi {
    PSystemLibrary library;
    decltype(&::SetupDiGetClassDevsW) SetupDiGetClassDevsW = nullptr;
    decltype(&::SetupDiEnumDeviceInterfaces) SetupDiEnumDeviceInterfaces = nullptr;
    decltype(&::SetupDiGetDeviceInterfaceDetailW) SetupDiGetDeviceInterfaceDetailW = nullptr;
    decltype(&::SetupDiDestroyDeviceInfoList) SetupDiDestroyDeviceInfoList = nullptr;
    decltype(&::SetupDiGetDeviceRegistryPropertyW) SetupDiGetDeviceRegistryPropertyW = nullptr;
    decltype(&::SetupDiGetDeviceInstanceIdW) SetupDiGetDeviceInstanceIdW = nullptr;

    // Loads setupapi.dll; a failure is logged in the words of `port` ("WinUSB", "HBX-USB-HID").
    bool Open(const char* port);
    // Looks up every entry point; false when one is missing (the port logs it together with those
    // of its other library).
    bool FindAll();
};

// DIGCF_DEVICEINTERFACE, and DIGCF_PRESENT with it.
constexpr DWORD kListedInterfaces = 0x10;
constexpr DWORD kPresentInterfaces = 0x12;

// The port a walk logs its failures for: its name in the log lines, and whether a failed step of
// the walk itself is logged too. A null name logs nothing.
struct InterfaceWalkLog {
    const char* port = nullptr;
    bool enumerationFailures = false;
};

// One device information set of the interfaces of `guid`, destroyed with the object; the USB system
// lock is held for its life.
class DeviceInterfaceSet {
  public:
    DeviceInterfaceSet(const SetupApi& api, const GUID& guid, DWORD flags, InterfaceWalkLog log);
    ~DeviceInterfaceSet();
    DeviceInterfaceSet(const DeviceInterfaceSet&) = delete;
    DeviceInterfaceSet& operator=(const DeviceInterfaceSet&) = delete;

    bool Valid() const { return set_ != INVALID_HANDLE_VALUE; }

    // Calls each(devicePath, info) for the interfaces 0, 1, ... whose detail could be read, until
    // it answers false or the list ends. A failed step of the list ends it too: the list is not
    // walked past an index that the system cannot give.
    template <typename F>
    void ForEach(F each) {
        std::vector<uint8_t> record(kDetailRecordBytes);
        for (DWORD i = 0;; ++i) {
            SP_DEVICE_INTERFACE_DATA data{};
            if (!Enumerate(i, &data))
                return;
            SP_DEVINFO_DATA info{};
            const wchar_t* path = Detail(&data, record, &info);
            if (path != nullptr && !each(path, &info))
                return;
        }
    }
    // The device's instance ID ("USB\VID_1234&PID_5678\SERIAL"); false when the system gives none.
    bool InstanceId(SP_DEVINFO_DATA* info, std::string* id) const;
    // The device's hardware IDs, most specific first; false when it has none.
    bool HardwareIds(SP_DEVINFO_DATA* info, std::vector<std::string>* ids) const;

  private:
    static constexpr DWORD kDetailRecordBytes = 2080;

    bool Enumerate(DWORD index, SP_DEVICE_INTERFACE_DATA* data);
    // The device path in `record`, null when the detail cannot be read.
    const wchar_t* Detail(SP_DEVICE_INTERFACE_DATA* data, std::vector<uint8_t>& record,
                          SP_DEVINFO_DATA* info);

    UsbSystemCallGuard guard_{UsbSystemCallLock()};
    const SetupApi& api_;
    GUID guid_;
    InterfaceWalkLog log_;
    HDEVINFO set_ = INVALID_HANDLE_VALUE;
};

// True for the errors by which a handle reports that its device has been removed.
bool IsDeviceGoneError(DWORD error);

// True for the errors Windows gives both for a removed device and for one still there (a stalled
// or failed transfer): only a look at the present devices tells them apart.
bool MayMeanDeviceGone(DWORD error);

// True while the device interface at `path` is among the present ones of the class `guid`.
bool InterfacePresent(const SetupApi& api, const GUID& guid, const std::string& path);

// The device is confirmed absent after a transfer failed with `error` on the interface at `path`.
inline bool DeviceConfirmedGone(const SetupApi& api, const GUID& guid, const std::string& path, DWORD error) {
    return IsDeviceGoneError(error) || (MayMeanDeviceGone(error) && !InterfacePresent(api, guid, path));
}

}  // namespace qlq
