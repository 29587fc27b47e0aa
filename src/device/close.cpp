// PassThruClose and PassThruGetLastError of the device instance.
#include <algorithm>
#include <cstring>

#include "device/device_call.h"
#include "device/hbxj2534_class.h"
#include "device/status_text.h"
#include "foundation/byte_order.h"
#include "qlq432/j2534.h"

namespace qlq {
namespace {

// Keeps the low 32 bits, for trace lines only: 0x00007FF612345678 is shown as 0x12345678. The
// result must not be turned back into a pointer.
uint32_t PointerValue(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

}  // namespace

uint32_t HBXJ2534Class::PassThruClose(uint32_t deviceId) {
    Log("PassThruClose() DeviceID = 0x%08x", deviceId);
    DeviceCall call(*this, "PassThruClose");
    uint32_t status = STATUS_NOERROR;
    if (!open_) {
        status = call.Fail(ERR_DEVICE_NOT_CONNECTED, "Device is not open!", "");
    } else if (deviceId != deviceId_) {
        status = call.Fail(ERR_INVALID_DEVICE_ID, "Device ID mismatch!", "");
    } else {
        DeviceCall::Options options;
        options.noResponseStatus = ERR_FAILED;
        options.noResponseText = false;
        options.deviceErrorText = false;
        options.sendingLine = false;
        call.WithOptions(options);
        call.Request().Word(deviceId);
        if (call.SendRequest(kCmdPassThruClose) != nullptr) {
            Log("PassThruClose() Successfully closed J2534 device! DeviceID = 0x%08X", deviceId);
        } else {
            status = call.Status();
        }
    }
    // The host side is closed whatever the device said.
    UnpublishDeviceInfo();
    Reset();
    return status;
}

uint32_t HBXJ2534Class::PassThruGetLastError(char* errorDescription) {
    Log("PassThruGetLastError() pErrorDescription = 0x%08x", PointerValue(errorDescription));
    DeviceCall call(*this, "PassThruGetLastError");
    // Nothing to hand the text to: it stays for the next call that passes a buffer.
    if (errorDescription == nullptr)
        return call.Fail(ERR_NULL_PARAMETER, "pErrorDescription is NULL!", "");
    std::memset(errorDescription, 0, J2534_TEXT_BUFFER_SIZE);
    if (!lastErrorText_.empty()) {
        Log("We already have an error description: %s", lastErrorText_.c_str());
        CopyErrorDescription(errorDescription, lastErrorText_);
        Log("PassThruGetLastError() returning STATUS_NOERROR.");
        return STATUS_NOERROR;
    }
    Log("PassThruGetLastError() we don't have a last error description - asking device for one.");
    if (!open_)
        return call.Fail(ERR_INVALID_DEVICE_ID, "Device is not open!", "");

    DeviceCall::Options options;
    options.noResponseText = false;
    options.deviceErrorText = false;
    call.WithOptions(options);
    // Status 0 needs at least one byte of description after it.
    call.Request();
    const CommandPacketView* response = call.SendRequest(kCmdPassThruGetLastError, 5);
    if (response == nullptr)
        return call.Status();
    const ByteView data = response->Data;
    const std::string description(data.begin() + 4, std::find(data.begin() + 4, data.end(), uint8_t{0}));
    Log("PassThruGetLastError() Successfully read last error from device! ErrorDescription = %s",
        description.c_str());
    // The device's text is handed over as it came, not kept: asking again asks the device again.
    CopyErrorDescription(errorDescription, description);
    return STATUS_NOERROR;
}

}  // namespace qlq
