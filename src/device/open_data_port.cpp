// The data port of PassThruOpen: the one an application's string names, or the first of the default
// search where a device answers; and the claim that keeps two instances of this process off one port.
#include "dataport/data_port_factory.h"
#include "dataport/identifier.h"
#include "dataport/j2534_data_port_string.h"
#include "dataport/open_failure.h"
#include "dataport/platform/winusb_driver_preinstall.h"
#include "dataport/usb_search.h"
#include "dataport/winusb_port.h"
#include "device/hbxj2534_class.h"
#include "device/open_ports.h"

namespace qlq {

std::string HBXJ2534Class::ConvertPDataPortIdentifierToJ2534DataPortIdentifier(
    const std::string& identifier) {
    const std::optional<std::string> dataPort =
        qlq::ConvertPDataPortIdentifierToJ2534DataPortIdentifier(identifier);
    if (!dataPort) {
        Log("ERROR: ConvertPDataPortIdentifierToJ2534DataPortIdentifier() called with invalid or unsupported "
            "data port identifier.");
        return {};
    }
    return *dataPort;
}

std::unique_ptr<PDataPort> HBXJ2534Class::CreatePort(const std::string& identifier) {
    ClearDataPortOpenFailure();
    if (environment_.createDataPort)
        return environment_.createDataPort(identifier, 0);
    return CreateDataPort(identifier, 0);
}

bool HBXJ2534Class::ClaimJ2534DataPort(const std::string& dataPort) {
    const std::string identifier = ConvertJ2534DataPortIdentifierToPDataPortIdentifier(dataPort);
    if (identifier.empty())
        return true;  // nothing to open: OpenJ2534DataPort refuses it with its own line
    const std::string key = NormalisedDataPortIdentifier(identifier);
    if (!ClaimDataPort(key))
        return false;
    claimedDataPort_ = key;
    return true;
}

bool HBXJ2534Class::ClaimOpenedUsbDevice() {
    if (!dataPort_ || (dataPort_->GetPortType() != DATAPORT_TYPE_WINUSB &&
                       dataPort_->GetPortType() != DATAPORT_TYPE_USB_HID))
        return true;
    const std::string key = NormalisedDataPortIdentifier(GetDataPortIdentifier());
    if (key == claimedDataPort_)
        return true;
    if (!ClaimDataPort(key))
        return false;
    ReleaseClaimedDataPort();
    claimedDataPort_ = key;
    return true;
}

void HBXJ2534Class::ReleaseClaimedDataPort() {
    if (claimedDataPort_.empty())
        return;
    ReleaseDataPort(claimedDataPort_);
    claimedDataPort_.clear();
}

bool HBXJ2534Class::OpenJ2534DataPort(const std::string& dataPort) {
    Log("OpenJ2534DataPort() strDataPortIdentifier = %s", dataPort.c_str());
    if (dataPort_) {
        Log("ERROR: OpenJ2534DataPort() called with non-NULL existing data port.");
        dataPort_.reset();
    }
    const std::string identifier = ConvertJ2534DataPortIdentifierToPDataPortIdentifier(dataPort);
    if (identifier.empty()) {
        Log("ERROR: OpenJ2534DataPort() called with invalid or unsupported data port identifier.");
        return false;
    }
    dataPort_ = CreatePort(identifier);
    return dataPort_ != nullptr;
}

bool HBXJ2534Class::FindDataPortWithDiscoverableDevice(bool verifyDeviceType, uint32_t target,
                                                       DiscoveredDeviceInfo& info) {
    Log("FindDataPortWithDiscoverableDevice() bVerifyDeviceType = %d TargetDeviceType = 0x%08x",
        verifyDeviceType ? 1 : 0, target);
    if (dataPort_) {
        Log("ERROR: FindDataPortWithDiscoverableDevice() called with non-NULL existing data port.");
        dataPort_.reset();
    }
    openHereDataPort_.clear();
    return OpenWinUsbDataPort(verifyDeviceType, target, info) ||
           OpenHidDataPort(verifyDeviceType, target, info);
}

std::vector<std::string> HBXJ2534Class::PresentWinUsbDataPorts() {
    if (environment_.listWinUsbDataPorts)
        return environment_.listWinUsbDataPorts();
    std::vector<std::string> present;
    DetectValidDataPortsWin32(-1, -1, kFamilyInterfaceGuid, true, &present);
    return present;
}

std::string HBXJ2534Class::WinUsbDeviceOpenHere(const std::string& identifier) {
    PDataPortIdentifier parsed;
    if (!ParseDataPortIdentifier(identifier, 0, &parsed) || parsed.kind != PDataPortKind::WinUsb ||
        !parsed.instanceText.empty())
        return {};
    for (const std::string& present : PresentWinUsbDataPorts()) {
        if (DataPortClaimed(NormalisedDataPortIdentifier(present)))
            return ConvertPDataPortIdentifierToJ2534DataPortIdentifier(present);
    }
    return {};
}

bool HBXJ2534Class::OpenWinUsbDataPort(bool verifyDeviceType, uint32_t target, DiscoveredDeviceInfo& info) {
    if (!environment_.listWinUsbDataPorts)
        PreinstallWinUsbDriver();
    const std::vector<std::string> present = PresentWinUsbDataPorts();
    Log("OpenWinUsbDataPort() Found %u WinUSB data ports:", static_cast<uint32_t>(present.size()));
    for (const std::string& candidate : present) Log("    %s", candidate.c_str());
    std::vector<std::string> candidates = present;
    candidates.insert(candidates.end(), GenericWinUsbIdentifiers().begin(), GenericWinUsbIdentifiers().end());
    for (const std::string& candidate : candidates) {
        if (TryDiscoverableDataPort(candidate, verifyDeviceType, target, info) == SearchStep::Opened)
            return true;
    }
    // The system refuses a second handle on a WinUSB device: a device that another instance of
    // this process took meanwhile, through an identifier naming none, was refused here as in use.
    for (const std::string& device : present) {
        if (openHereDataPort_.empty() && DataPortClaimed(NormalisedDataPortIdentifier(device)))
            openHereDataPort_ = device;
    }
    return false;
}

bool HBXJ2534Class::OpenHidDataPort(bool verifyDeviceType, uint32_t target, DiscoveredDeviceInfo& info) {
    for (const std::string& identifier : HidSearchIdentifiers()) {
        for (uint32_t instance = 0;; ++instance) {
            const std::string candidate =
                instance == 0 ? identifier : identifier + Format("&DevInst_%u", instance);
            const SearchStep step = TryDiscoverableDataPort(candidate, verifyDeviceType, target, info);
            if (step == SearchStep::Opened)
                return true;
            if (step == SearchStep::Missed)
                break;
        }
    }
    return false;
}

HBXJ2534Class::SearchStep HBXJ2534Class::TryDiscoverableDataPort(const std::string& candidate,
                                                                 bool verifyDeviceType, uint32_t target,
                                                                 DiscoveredDeviceInfo& info) {
    // A device another instance has open is left alone: a discover would take it over. One that the
    // candidate names is claimed before the open, so that of searches racing for it one opens it;
    // the others wait for that attempt and, where it failed, try the device themselves.
    std::string attempt;
    if (NamesOneUsbDevice(candidate)) {
        const std::string key = NormalisedDataPortIdentifier(candidate);
        if (!ClaimDataPortForAttempt(key)) {
            Log("OpenFirstDiscoverableDataPort() %s is already open in this process.", candidate.c_str());
            if (openHereDataPort_.empty())
                openHereDataPort_ = candidate;
            return SearchStep::OpenHere;
        }
        claimedDataPort_ = key;
        attempt = key;
    }
    const SearchStep step = TryClaimedDataPort(candidate, verifyDeviceType, target, info);
    if (!attempt.empty())
        EndDataPortAttempt(attempt);
    return step;
}

HBXJ2534Class::SearchStep HBXJ2534Class::TryClaimedDataPort(const std::string& candidate,
                                                            bool verifyDeviceType, uint32_t target,
                                                            DiscoveredDeviceInfo& info) {
    dataPort_ = CreatePort(candidate);
    if (!dataPort_) {
        ReleaseClaimedDataPort();
        return SearchStep::Missed;
    }
    if (!ClaimOpenedUsbDevice()) {
        Log("OpenFirstDiscoverableDataPort() %s is already open in this process.",
            GetDataPortIdentifier().c_str());
        if (openHereDataPort_.empty())
            openHereDataPort_ = GetDataPortIdentifier();
        dataPort_.reset();
        ReleaseClaimedDataPort();
        return SearchStep::OpenHere;
    }
    if (DiscoverDevice(verifyDeviceType, target, info))
        return SearchStep::Opened;
    // At most one port is open at a time.
    dataPort_.reset();
    ReleaseClaimedDataPort();
    return SearchStep::Missed;
}

}  // namespace qlq
