#include "dataport/platform/win32/setupapi_devices.h"

#include "dataport/data_port_log.h"
#include "foundation/wide_string.h"

namespace qlq {

bool SetupApi::Open(const char* port) {
    if (library.Open("setupapi.dll"))
        return true;
    DataPortLogSystemError(library.LastErrorCode(),
                           "%s: Failed to load library setupapi.dll! GetLastError() = %u", port,
                           static_cast<unsigned>(library.LastErrorCode()));
    return false;
}

bool SetupApi::FindAll() {
    return library.Find("SetupDiGetClassDevsW", &SetupDiGetClassDevsW) &&
           library.Find("SetupDiEnumDeviceInterfaces", &SetupDiEnumDeviceInterfaces) &&
           library.Find("SetupDiGetDeviceInterfaceDetailW", &SetupDiGetDeviceInterfaceDetailW) &&
           library.Find("SetupDiDestroyDeviceInfoList", &SetupDiDestroyDeviceInfoList) &&
           library.Find("SetupDiGetDeviceRegistryPropertyW", &SetupDiGetDeviceRegistryPropertyW) &&
           library.Find("SetupDiGetDeviceInstanceIdW", &SetupDiGetDeviceInstanceIdW);
}

DeviceInterfaceSet::DeviceInterfaceSet(const SetupApi& api, const GUID& guid, DWORD flags,
                                       InterfaceWalkLog log)
    : api_(api), guid_(guid), log_(log) {
    set_ = api.SetupDiGetClassDevsW(&guid_, nullptr, nullptr, flags);
    if (set_ == INVALID_HANDLE_VALUE && log_.port != nullptr)
        DataPortLogSystemError(GetLastError(),
                               "%s: SetupDiGetClassDevs() returned INVALID_HANDLE_VALUE! GetLastError() = %u",
                               log_.port, static_cast<unsigned>(GetLastError()));
}

DeviceInterfaceSet::~DeviceInterfaceSet() {
    if (set_ != INVALID_HANDLE_VALUE)
        api_.SetupDiDestroyDeviceInfoList(set_);
}

bool DeviceInterfaceSet::Enumerate(DWORD index, SP_DEVICE_INTERFACE_DATA* data) {
    data->cbSize = sizeof(*data);
    if (api_.SetupDiEnumDeviceInterfaces(set_, nullptr, &guid_, index, data))
        return true;
    if (log_.port != nullptr && log_.enumerationFailures) {
        const DWORD error = GetLastError();
        DataPortLogSystemError(error, "%s: SetupDiEnumDeviceInterfaces() failed! GetLastError() = %u",
                               log_.port, static_cast<unsigned>(error));
    }
    return false;
}

const wchar_t* DeviceInterfaceSet::Detail(SP_DEVICE_INTERFACE_DATA* data, std::vector<uint8_t>& record,
                                          SP_DEVINFO_DATA* info) {
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(record.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    info->cbSize = sizeof(*info);
    if (!api_.SetupDiGetDeviceInterfaceDetailW(set_, data, detail, DWORD(record.size()), nullptr, info))
        return nullptr;
    // The path ends within the record, whatever the system wrote.
    record.back() = 0;
    record[record.size() - 2] = 0;
    return detail->DevicePath;
}

bool DeviceInterfaceSet::InstanceId(SP_DEVINFO_DATA* info, std::string* id) const {
    DWORD needed = 0;
    api_.SetupDiGetDeviceInstanceIdW(set_, info, nullptr, 0, &needed);
    if (needed == 0)
        return false;
    std::vector<wchar_t> text(needed + 1, 0);
    if (!api_.SetupDiGetDeviceInstanceIdW(set_, info, text.data(), needed, nullptr))
        return false;
    *id = WStringToUtf8(text.data());
    return true;
}

bool DeviceInterfaceSet::HardwareIds(SP_DEVINFO_DATA* info, std::vector<std::string>* ids) const {
    DWORD needed = 0;
    api_.SetupDiGetDeviceRegistryPropertyW(set_, info, SPDRP_HARDWAREID, nullptr, nullptr, 0, &needed);
    if (needed == 0)
        return false;
    std::vector<wchar_t> list(needed / sizeof(wchar_t) + 2, 0);
    if (!api_.SetupDiGetDeviceRegistryPropertyW(set_, info, SPDRP_HARDWAREID, nullptr,
                                                reinterpret_cast<PBYTE>(list.data()), needed, nullptr))
        return false;
    for (const wchar_t* p = list.data(); p < list.data() + list.size() && *p != 0; p += wcslen(p) + 1)
        ids->push_back(WStringToUtf8(p));
    return !ids->empty();
}

bool IsDeviceGoneError(DWORD error) {
    constexpr DWORD kErrorNoSuchDevice = 433;
    switch (error) {
        case ERROR_DEVICE_NOT_CONNECTED:
        case kErrorNoSuchDevice:
        case ERROR_FILE_NOT_FOUND:
        case ERROR_BROKEN_PIPE:
        case ERROR_PIPE_NOT_CONNECTED:
            return true;
        default:
            return false;
    }
}

bool MayMeanDeviceGone(DWORD error) {
    return error == ERROR_GEN_FAILURE || error == ERROR_BAD_COMMAND;
}

bool InterfacePresent(const SetupApi& api, const GUID& guid, const std::string& path) {
    DeviceInterfaceSet set(api, guid, kPresentInterfaces, InterfaceWalkLog{});
    if (!set.Valid())
        return true;  // nothing to tell: the device stays
    const std::wstring wanted = Utf8ToWString(path);
    bool present = false;
    set.ForEach([&](const wchar_t* devicePath, SP_DEVINFO_DATA*) {
        present = _wcsicmp(devicePath, wanted.c_str()) == 0;
        return !present;
    });
    return present;
}

}  // namespace qlq
