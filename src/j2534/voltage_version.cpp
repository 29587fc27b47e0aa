// Programming voltage and version texts: device-level calls that need no channel.
#include <algorithm>
#include <cstring>
#include <string>

#include "device/device_call.h"
#include "device/hbxj2534_class.h"
#include "device/trace_pointer.h"
#include "foundation/byte_order.h"
#include "j2534/j2534_operations.h"
#include "qlq432/j2534.h"

namespace qlq {
namespace {

// The three numbers are joined by PassThruReadVersion as "v%u.%u.%u", so these values give
// "v1.0.5507".
constexpr uint32_t kDllVersionMajor = 1;
constexpr uint32_t kDllVersionMinor = 0;
constexpr uint32_t kDllVersionBuild = 5507;

// The caller's buffers are the J2534 80-character version buffers: at most 79 characters are
// copied and the 80th is always the terminator.
void CopyVersionText(char* buffer80, const std::string& text) {
    // The 9 characters of "v1.0.5507" put terminators at index 9 and index 79 and leave bytes 10
    // to 78 as the caller had them; a text of 100 characters is cut to 79.
    const size_t n = std::min<size_t>(text.size(), J2534_TEXT_BUFFER_SIZE - 1);
    std::memcpy(buffer80, text.data(), n);
    buffer80[n] = '\0';
    buffer80[J2534_TEXT_BUFFER_SIZE - 1] = '\0';
}

}  // namespace

// The open check runs before the device ID check, and the first one that fails decides the status.
// Pin and voltage go into the request as given, in the order device ID, pin, voltage.
uint32_t PassThruSetProgrammingVoltage(HBXJ2534Class& device, uint32_t deviceId, uint32_t pin,
                                       uint32_t voltage) {
    device.Log("PassThruSetProgrammingVoltage() DeviceID = 0x%08x PinNumber = %u Voltage = 0x%08X", deviceId,
               pin, voltage);
    DeviceCall call(device, "PassThruSetProgrammingVoltage");
    if (!call.CheckOpen() || !call.CheckDeviceId(deviceId))
        return call.Status();
    call.Request().Words({deviceId, pin, voltage});
    if (call.SendRequest(kCmdPassThruSetProgrammingVoltage) == nullptr)
        return call.Status();
    device.Log("PassThruSetProgrammingVoltage() Successfully set programming voltage!");
    return STATUS_NOERROR;
}

uint32_t PassThruReadVersion(HBXJ2534Class& device, uint32_t deviceId, char* firmware, char* dll, char* api) {
    device.Log(
        "PassThruReadVersion() DeviceID = 0x%08x pFirmwareVersion = 0x%02X pDllVersion = 0x%08X "
        "pApiVersion = 0x%08x",
        deviceId, TracePointer(firmware), TracePointer(dll), TracePointer(api));
    DeviceCall call(device, "PassThruReadVersion");
    if (!call.CheckOpen() || !call.CheckDeviceId(deviceId))
        return call.Status();
    // This check comes after the open and device ID checks, so a closed device is reported as such
    // even when a pointer is null. No buffer has been written up to here.
    if (firmware == nullptr || dll == nullptr || api == nullptr)
        return call.Fail(ERR_NULL_PARAMETER, "pFirmwareVersion or pDllVersion or pApiVersion is NULL!",
                         "NULL parameter passed to API.");
    call.Request();
    const CommandPacketView* response = call.SendRequest(kCmdPassThruReadVersion, 5);
    if (response == nullptr)
        return call.Status();
    // The text starts after the first four response bytes and ends at the first zero byte. Without
    // a zero byte it runs to the end of the response.
    const auto begin = response->Data.begin() + 4;
    const std::string firmwareText(begin, std::find(begin, response->Data.end(), uint8_t(0)));
    device.Log("PassThruReadVersion() Successfully read firmware version! FirmwareVersion = %s",
               firmwareText.c_str());
    CopyVersionText(firmware, firmwareText);
    CopyVersionText(dll, Format("v%u.%u.%u", kDllVersionMajor, kDllVersionMinor, kDllVersionBuild));
    // The firmware and DLL texts are already in the caller's buffers when this fails; only the API
    // buffer is left untouched. Revisions 1 to 4 all report the same API version.
    if (device.GetProtocolRevision() < 1 || device.GetProtocolRevision() > 4)
        return call.Fail(ERR_FAILED, "PassThruReadVersion() Unknown API version for protocol revision!",
                         "Unknown API version for protocol revision.");
    CopyVersionText(api, "04.04");
    return STATUS_NOERROR;
}

}  // namespace qlq
