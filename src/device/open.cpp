// PassThruOpen: from an application's data port string to an open, synchronised device.
#include "dataport/j2534_data_port_string.h"
#include "dataport/open_failure.h"
#include "dataport/usb_search.h"
#include "device/device_call.h"
#include "device/hbxj2534_class.h"
#include "foundation/byte_order.h"
#include "qlq432/j2534.h"

namespace qlq {

namespace {

// A port that could not start its thread says nothing about the device: the system is at a limit.
uint32_t FailForLackOfThreads(DeviceCall& call) {
    return call.Fail(ERR_FAILED, "Thread creation failed!",
                     "Failed to open data port: the system could not start a thread.");
}

}  // namespace

uint32_t HBXJ2534Class::PassThruOpen(const std::string& dataPort, uint32_t targetDeviceType,
                                     uint32_t openFlags, uint32_t* deviceId) {
    Log("PassThruOpen() strDataPort = %s pDeviceID = 0x%08x TargetDeviceType = 0x%08x OpenFlags = 0x%08x",
        dataPort.c_str(), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(deviceId)), targetDeviceType,
        openFlags);
    DeviceCall call(*this, "PassThruOpen");
    // The cause of an earlier open on this thread must not be told as this one's.
    ClearDataPortOpenFailure();
    ClearThreadStartFailure();
    if (!call.CheckPointer(deviceId, "pDeviceID"))
        return call.Status();
    if (open_)
        return call.Fail(ERR_DEVICE_IN_USE, "Device is already open!", "Device is already open.");

    DeviceCall::Options options;
    options.noResponseStatus = ERR_FAILED;
    call.WithOptions(options);
    // From here on every failure leaves the instance closed and its claimed data port released.
    const uint32_t status = RunOpenSequence(call, dataPort, targetDeviceType, deviceId);
    if (status != STATUS_NOERROR)
        CloseFailedOpen(call.Text());
    return status;
}

uint32_t HBXJ2534Class::RunOpenSequence(DeviceCall& call, const std::string& dataPort,
                                        uint32_t targetDeviceType, uint32_t* deviceId) {
    DiscoveredDeviceInfo info;
    // The device serves one connection: opening it again would take it from the first handle.
    auto openHere = [&](const std::string& shown) {
        return call.Fail(ERR_DEVICE_IN_USE, "Data port is already open!",
                         Format("Data port %s is already open in this process.", shown.c_str()));
    };
    if (dataPort.empty()) {
        if (!FindDataPortWithDiscoverableDevice(true, targetDeviceType, info)) {
            // Only devices this process has open were found.
            if (!openHereDataPort_.empty()) {
                // A HID device has no application string: its identifier names it.
                return openHere(qlq::ConvertPDataPortIdentifierToJ2534DataPortIdentifier(openHereDataPort_)
                                    .value_or(openHereDataPort_));
            }
            if (ThreadStartFailed())
                return FailForLackOfThreads(call);
            // A USB library the system lacks is the likely reason, and one the user can fix.
            const std::string missing = MissingUsbLibraries();
            return call.Fail(
                ERR_DEVICE_NOT_CONNECTED, "Device is not connected!",
                missing.empty()
                    ? std::string("Failed to open data port and discover device.")
                    : Format("Failed to open data port and discover device (%s missing).", missing.c_str()));
        }
    } else if (!ClaimJ2534DataPort(dataPort)) {
        return openHere(dataPort);
    } else if (!OpenJ2534DataPort(dataPort)) {
        // "usb://" names no device: the one the system refused may be open here.
        const std::string usedHere =
            WinUsbDeviceOpenHere(ConvertJ2534DataPortIdentifierToPDataPortIdentifier(dataPort));
        if (!usedHere.empty())
            return openHere(usedHere);
        if (ThreadStartFailed())
            return FailForLackOfThreads(call);
        return call.Fail(ERR_DEVICE_NOT_CONNECTED, "Device is not connected!",
                         WithOpenFailureCause("Failed to open data port.", DataPortOpenFailure(),
                                              J2534_TEXT_BUFFER_SIZE - 1));
    } else if (!ClaimOpenedUsbDevice()) {
        return openHere(dataPort);
    } else if (!DiscoverDevice(true, targetDeviceType, info)) {
        return call.Fail(ERR_DEVICE_NOT_CONNECTED, "Device is not connected!", "Failed to discover device.");
    }
    if (!SynchronizeDevice())
        return call.Fail(ERR_FAILED, "Device synchronization failed!", "Device synchronization error.");
    if (!CollectDeviceInformation())
        Log("Failed to read device info!");
    if (!InternalPingDevice())
        return call.Fail(ERR_FAILED, "Device ping failed!", "Device ping error.");

    call.Request();
    const CommandPacketView* response = call.SendRequest(kCmdPassThruOpen, 8);
    if (response == nullptr)
        return call.Status();
    const uint32_t id = ReadBE32(response->Data.data() + 4);
    Log("PassThruOpen() Successfully opened J2534 device! DeviceID = 0x%08X", id);
    deviceId_ = id;
    open_ = true;
    *deviceId = id;
    PublishDeviceInfo(ConvertPDataPortIdentifierToJ2534DataPortIdentifier(GetDataPortIdentifier()), info);
    return STATUS_NOERROR;
}

void HBXJ2534Class::CloseFailedOpen(const std::string& text) {
    Reset();
    if (!text.empty())
        SetLastErrorText(text);
}

}  // namespace qlq
