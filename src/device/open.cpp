// PassThruOpen: from an application's data port string to an open, synchronised device.
#include <cstring>

#include "dataport/data_port_factory.h"
#include "dataport/open_failure.h"
#include "dataport/platform/winusb_driver_preinstall.h"
#include "dataport/usb_search.h"
#include "dataport/winusb_port.h"
#include "device/device_call.h"
#include "device/hbxj2534_class.h"
#include "device/open_ports.h"
#include "foundation/byte_order.h"
#include "foundation/time_text.h"
#include "qlq432/j2534.h"

namespace qlq {
namespace {

constexpr uint32_t kHostProtocolRevision = 4;
constexpr uint32_t kHighestProtocolRevision = 4;
constexpr uint32_t kSocketDevicePort = 1302;
constexpr uint32_t kInfoTypeFirmwareVersion = 0x00000001;
constexpr uint32_t kInfoTypeProductInfo = 0x39DEA572;
constexpr size_t kProductInfoLength = 200;
constexpr uint8_t kPingPattern[12] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xAA, 0xBB, 0xCC, 0xDD};

struct TargetType {
    uint32_t target;
    const char* name;
    std::vector<uint32_t> deviceTypes;  // empty: every device type
};

const std::vector<TargetType>& TargetTable() {
    static const std::vector<TargetType> table = {
        {0x00000000, "all", {}},
        {0x00000100, "all Orvane", {0x0101, 0x0102, 0x1001, 0x1002, 0x1201, 0x1202, 0x3001}},
        {0x00000101, "Orvane Display Controller", {0x0101}},
        {0x00001000, "all Orvane Brelto", {0x1001, 0x1002, 0x1201, 0x1202}},
        {0x00001001, "Orvane Brelto T3", {0x1001}},
        {0x00001002, "Orvane Brelto T5 (TwinBus)", {0x1002}},
        {0x00001200, "all Orvane Brelto T2", {0x1201, 0x1202}},
        {0x00001201, "Orvane Brelto T2 CAN", {0x1201}},
        {0x00001202, "Orvane Brelto T2 OBD", {0x1202}},
        {0x00003000, "all Quillon", {0x3001}},
        {0x00003001, "Quillon Q4", {0x3001}},
        {0x02000000, "all Pellaro", {0x02000001}},
        {0x02000001, "Pellaro Skyport OBD-II Dongle", {0x02000001}},
        {0x03000000, "all Hadrell", {0x03000001}},
        {0x03000001, "Hadrell K-Lead HK210", {0x03000001}},
        {0x04000000, "all Rovanta", {0x04000001}},
        {0x04000001, "Rovanta R-Log RV100", {0x04000001}},
    };
    return table;
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool StartsWithIgnoringCase(const std::string& text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(text[i]) != lower(prefix[i]))
            return false;
    }
    return true;
}

// An 8-bit text field of the device: up to its first zero byte or its fixed length, as UTF-8.
std::string TextField(const std::vector<uint8_t>& data, size_t offset, size_t width) {
    if (offset >= data.size())
        return {};
    width = std::min(width, data.size() - offset);
    const char* begin = reinterpret_cast<const char*>(data.data() + offset);
    return Latin1ToUtf8(std::string_view(begin, width));
}

}  // namespace

std::string HBXJ2534Class::ConvertJ2534DataPortIdentifierToPDataPortIdentifier(const std::string& dataPort) {
    if (StartsWith(dataPort, "com://"))
        return dataPort.substr(6);
    if (StartsWith(dataPort, "usb://")) {
        return Format("winusb://DevIntGuid_%s&DevInst:[%s]", kFamilyInterfaceGuid,
                      dataPort.substr(6).c_str());
    }
    if (StartsWith(dataPort, "tcp://") || StartsWith(dataPort, "udp://")) {
        return Format("%s:%u", dataPort.c_str(), kSocketDevicePort);
    }
    return {};
}

std::string HBXJ2534Class::ConvertPDataPortIdentifierToJ2534DataPortIdentifier(
    const std::string& identifier) {
    // Serial ports are named COMn on Windows and ttyXXX / cu.XXX on POSIX systems.
    if (StartsWith(identifier, "COM") || StartsWithIgnoringCase(identifier, "tty") ||
        StartsWithIgnoringCase(identifier, "cu.")) {
        return "com://" + identifier;
    }
    if (StartsWith(identifier, "winusb://")) {
        const size_t open = identifier.find("DevInst:[");
        const size_t close = identifier.rfind(']');
        if (open == std::string::npos || close == std::string::npos || close < open + 9)
            return {};
        return "usb://" + identifier.substr(open + 9, close - open - 9);
    }
    if (StartsWith(identifier, "tcp://") || StartsWith(identifier, "udp://"))
        return identifier;
    Log("ERROR: ConvertPDataPortIdentifierToJ2534DataPortIdentifier() called with invalid or unsupported "
        "data "
        "port identifier.");
    return {};
}

bool HBXJ2534Class::IsValidDeviceTypeForTarget(uint32_t deviceType, uint32_t targetType) {
    Log("IsValidDeviceTypeForTarget() DeviceType = 0x%08x TargetType = 0x%08x", deviceType, targetType);
    for (const TargetType& entry : TargetTable()) {
        if (entry.target != targetType)
            continue;
        bool valid = entry.deviceTypes.empty();
        for (uint32_t accepted : entry.deviceTypes) valid = valid || accepted == deviceType;
        Log("IsValidDeviceTypeForTarget() Device type is %s for target %s!", valid ? "valid" : "NOT valid",
            entry.name);
        return valid;
    }
    Log("IsValidDeviceTypeForTarget() Unknown/unsupported target type!");
    return false;
}

std::unique_ptr<PDataPort> HBXJ2534Class::CreatePort(const std::string& identifier) {
    ClearDataPortOpenFailure();
    if (m_Environment.createDataPort)
        return m_Environment.createDataPort(identifier, 0);
    return CreateDataPort(identifier, 0);
}

bool HBXJ2534Class::ClaimJ2534DataPort(const std::string& dataPort) {
    const std::string identifier = ConvertJ2534DataPortIdentifierToPDataPortIdentifier(dataPort);
    if (identifier.empty())
        return true;  // nothing to open: OpenJ2534DataPort refuses it with its own line
    const std::string key = NormalisedDataPortIdentifier(identifier);
    if (!ClaimDataPort(key))
        return false;
    m_ClaimedDataPort = key;
    return true;
}

bool HBXJ2534Class::ClaimOpenedUsbDevice() {
    if (!m_DataPort || (m_DataPort->GetPortType() != DATAPORT_TYPE_WINUSB &&
                        m_DataPort->GetPortType() != DATAPORT_TYPE_USB_HID))
        return true;
    const std::string key = NormalisedDataPortIdentifier(GetDataPortIdentifier());
    if (key == m_ClaimedDataPort)
        return true;
    if (!ClaimDataPort(key))
        return false;
    ReleaseClaimedDataPort();
    m_ClaimedDataPort = key;
    return true;
}

void HBXJ2534Class::ReleaseClaimedDataPort() {
    if (m_ClaimedDataPort.empty())
        return;
    ReleaseDataPort(m_ClaimedDataPort);
    m_ClaimedDataPort.clear();
}

bool HBXJ2534Class::OpenJ2534DataPort(const std::string& dataPort) {
    Log("OpenJ2534DataPort() strDataPortIdentifier = %s", dataPort.c_str());
    if (m_DataPort) {
        Log("ERROR: OpenJ2534DataPort() called with non-NULL existing data port.");
        m_DataPort.reset();
    }
    const std::string identifier = ConvertJ2534DataPortIdentifierToPDataPortIdentifier(dataPort);
    if (identifier.empty()) {
        Log("ERROR: OpenJ2534DataPort() called with invalid or unsupported data port identifier.");
        return false;
    }
    m_DataPort = CreatePort(identifier);
    return m_DataPort != nullptr;
}

bool HBXJ2534Class::FindDataPortWithDiscoverableDevice(bool verifyDeviceType, uint32_t target,
                                                       DiscoveredDeviceInfo& info) {
    Log("FindDataPortWithDiscoverableDevice() bVerifyDeviceType = %d TargetDeviceType = 0x%08x",
        verifyDeviceType ? 1 : 0, target);
    if (m_DataPort) {
        Log("ERROR: FindDataPortWithDiscoverableDevice() called with non-NULL existing data port.");
        m_DataPort.reset();
    }
    return OpenWinUsbDataPort(verifyDeviceType, target, info) ||
           OpenHidDataPort(verifyDeviceType, target, info);
}

bool HBXJ2534Class::OpenWinUsbDataPort(bool verifyDeviceType, uint32_t target, DiscoveredDeviceInfo& info) {
    std::vector<std::string> candidates;
    if (m_Environment.listWinUsbDataPorts) {
        candidates = m_Environment.listWinUsbDataPorts();
    } else {
        PreinstallWinUsbDriver();
        DetectValidDataPortsWin32(-1, -1, kFamilyInterfaceGuid, true, &candidates);
    }
    Log("OpenWinUsbDataPort() Found %u WinUSB data ports:", static_cast<uint32_t>(candidates.size()));
    for (const std::string& candidate : candidates) Log("    %s", candidate.c_str());
    candidates.insert(candidates.end(), GenericWinUsbIdentifiers().begin(), GenericWinUsbIdentifiers().end());
    return OpenFirstDiscoverableDataPort(candidates, verifyDeviceType, target, info);
}

bool HBXJ2534Class::OpenHidDataPort(bool verifyDeviceType, uint32_t target, DiscoveredDeviceInfo& info) {
    return OpenFirstDiscoverableDataPort(HidSearchIdentifiers(), verifyDeviceType, target, info);
}

bool HBXJ2534Class::OpenFirstDiscoverableDataPort(const std::vector<std::string>& candidates,
                                                  bool verifyDeviceType, uint32_t target,
                                                  DiscoveredDeviceInfo& info) {
    for (const std::string& candidate : candidates) {
        m_DataPort = CreatePort(candidate);
        if (!m_DataPort)
            continue;
        // A device another instance has open is left alone: a discover would take it over.
        if (!ClaimOpenedUsbDevice()) {
            Log("OpenFirstDiscoverableDataPort() %s is already open in this process.",
                GetDataPortIdentifier().c_str());
            m_DataPort.reset();
            continue;
        }
        if (DiscoverDevice(verifyDeviceType, target, info))
            return true;
        // At most one port is open at a time.
        m_DataPort.reset();
        ReleaseClaimedDataPort();
    }
    return false;
}

bool HBXJ2534Class::DiscoverDevice(bool verifyDeviceType, uint32_t target, DiscoveredDeviceInfo& info) {
    Log("DiscoverDevice() bVerifyDeviceType = %d TargetDeviceType = 0x%08x", verifyDeviceType ? 1 : 0,
        target);
    if (m_DataPort)
        m_DataPort->FlushAndTrace();
    std::vector<uint8_t> request;
    AppendBE32(request, kHostProtocolRevision);
    AppendBE32(request, target);
    const CommandPacket* response =
        SendByteProtocolCommand(kCmdDiscover, request, kPacketUnsequenced, kDefaultResponseTimeoutMs);
    if (response == nullptr) {
        Log("DiscoverDevice() No response!");
        return false;
    }
    const std::vector<uint8_t>& data = response->Data;
    if (data.size() < 12) {
        Log("DiscoverDevice() Response too short!");
        return false;
    }
    const uint32_t revision = ReadBE32(data.data());
    const uint32_t commTypes = ReadBE32(data.data() + 4);
    const uint32_t deviceType = ReadBE32(data.data() + 8);
    if (revision == 0) {
        Log("DiscoverDevice() Invalid protocol revision!");
        return false;
    }
    if (verifyDeviceType && !IsValidDeviceTypeForTarget(deviceType, target)) {
        Log("DiscoverDevice() Invalid device type!");
        return false;
    }
    // A text field counts only when the response reaches its end.
    auto field = [&data](size_t offset) {
        return data.size() >= offset + 32 ? TextField(data, offset, 32) : "";
    };
    DiscoveredDeviceInfo found;
    found.dataPortIdentifier = ConvertPDataPortIdentifierToJ2534DataPortIdentifier(GetDataPortIdentifier());
    found.protocolRevision = revision;
    found.commTypes = commTypes;
    found.deviceType = deviceType;
    found.model = field(12);
    found.serial = field(44);
    found.product = field(76);
    Log("DiscoverDevice() Found device type 0x%08x with protocol revision %u supporting comm types 0x%08X! "
        "(Model: %s Serial: %s Product: %s)",
        deviceType, revision, commTypes, found.model.c_str(), found.serial.c_str(), found.product.c_str());
    info = found;
    return true;
}

bool HBXJ2534Class::SynchronizeDevice() {
    Log("SynchronizeDevice()");
    std::vector<uint8_t> request;
    AppendBE32(request, kHostProtocolRevision);
    const CommandPacket* response =
        SendByteProtocolCommand(kCmdSynchronize, request, kPacketUnsequenced, kDefaultResponseTimeoutMs);
    if (response == nullptr) {
        Log("SynchronizeDevice() No response!");
        return false;
    }
    if (response->Data.size() < 4) {
        Log("SynchronizeDevice() Response too short!");
        return false;
    }
    const uint32_t revision = ReadBE32(response->Data.data());
    if (revision < 1 || revision > kHighestProtocolRevision) {
        Log("SynchronizeDevice() Invalid protocol revision!");
        return false;
    }
    Log("SynchronizeDevice() Synchronized with protocol revision %u!", revision);
    m_ProtocolRevision = revision;
    m_NextSequenceNumber = 1;
    return true;
}

bool HBXJ2534Class::CollectDeviceInformation() {
    Log("CollectDeviceInformation()");
    if (!ReadDeviceInfo_FirmwareVersion()) {
        Log("CollectDeviceInformation() Failed to read firmware version!");
        return false;
    }
    if (!ReadDeviceInfo_ProductInfo()) {
        Log("CollectDeviceInformation() Failed to read product info!");
        return false;
    }
    Log("CollectDeviceInformation() Successfully read device info!");
    return true;
}

bool HBXJ2534Class::ReadDeviceInfo_FirmwareVersion() {
    Log("ReadDeviceInfo_FirmwareVersion()");
    Log("ReadDeviceInfo_FirmwareVersion() Sending READ_DEVICE_INFO command...");
    std::vector<uint8_t> request;
    AppendBE32(request, kInfoTypeFirmwareVersion);
    const CommandPacket* response =
        SendByteProtocolCommand(kCmdReadDeviceInfo, request, kPacketSequenced, kDefaultResponseTimeoutMs);
    if (response == nullptr) {
        Log("ReadDeviceInfo_FirmwareVersion() No response!");
        return false;
    }
    const std::vector<uint8_t>& data = response->Data;
    if (data.size() <= 3) {
        Log("ReadDeviceInfo_FirmwareVersion() Invalid response data length!");
        return false;
    }
    if (ReadBE32(data.data()) != kInfoTypeFirmwareVersion) {
        Log("ReadDeviceInfo_FirmwareVersion() Invalid response data type!");
        return false;
    }
    const std::string version = TextField(data, 4, data.size() - 4);
    if (version.empty()) {
        Log("ReadDeviceInfo_FirmwareVersion() Invalid firmware version string!");
        return false;
    }
    m_FirmwareVersion = version;
    Log("ReadDeviceInfo_FirmwareVersion() Successfully read device info!");
    Log("ReadDeviceInfo_FirmwareVersion() FirmwareVersion = %s", m_FirmwareVersion.c_str());
    return true;
}

bool HBXJ2534Class::ReadDeviceInfo_ProductInfo() {
    Log("ReadDeviceInfo_ProductInfo()");
    Log("ReadDeviceInfo_ProductInfo() Sending READ_DEVICE_INFO command...");
    std::vector<uint8_t> request;
    AppendBE32(request, kInfoTypeProductInfo);
    const CommandPacket* response =
        SendByteProtocolCommand(kCmdReadDeviceInfo, request, kPacketSequenced, kDefaultResponseTimeoutMs);
    if (response == nullptr) {
        Log("ReadDeviceInfo_ProductInfo() No response!");
        return false;
    }
    const std::vector<uint8_t>& data = response->Data;
    if (data.size() < kProductInfoLength) {
        Log("ReadDeviceInfo_ProductInfo() Invalid response data length!");
        return false;
    }
    if (ReadBE32(data.data()) != kInfoTypeProductInfo) {
        Log("ReadDeviceInfo_ProductInfo() Invalid response data type!");
        return false;
    }
    m_ManufacturerName = TextField(data, 4, 64);
    m_ProductName = TextField(data, 68, 32);
    m_ModelNumber = TextField(data, 100, 32);
    m_SerialNumber = TextField(data, 132, 32);
    m_HardwareId = TextField(data, 164, 32);
    m_DeviceType = ReadBE32(data.data() + 196);
    Log("ReadDeviceInfo_ProductInfo() Successfully read device info!");
    Log("ReadDeviceInfo_ProductInfo() ManufacturerName = %s", m_ManufacturerName.c_str());
    Log("ReadDeviceInfo_ProductInfo() ProductName = %s", m_ProductName.c_str());
    Log("ReadDeviceInfo_ProductInfo() ModelNumber = %s", m_ModelNumber.c_str());
    Log("ReadDeviceInfo_ProductInfo() SerialNumber = %s", m_SerialNumber.c_str());
    Log("ReadDeviceInfo_ProductInfo() HardwareId = %s", m_HardwareId.c_str());
    Log("ReadDeviceInfo_ProductInfo() DeviceType = 0x%08X", m_DeviceType);
    return true;
}

bool HBXJ2534Class::InternalPingDevice() {
    Log("InternalPingDevice()");
    Log("InternalPingDevice() Sending PING command...");
    const CommandPacket* response = SendByteProtocolCommand(kCmdPing, kPingPattern, sizeof kPingPattern,
                                                            kPacketSequenced, kDefaultResponseTimeoutMs);
    if (response == nullptr) {
        Log("InternalPingDevice() No response!");
        return false;
    }
    if (response->Data != std::vector<uint8_t>(std::begin(kPingPattern), std::end(kPingPattern))) {
        Log("InternalPingDevice() Invalid response!");
        return false;
    }
    Log("InternalPingDevice() Successful!");
    return true;
}

uint32_t HBXJ2534Class::PassThruOpen(const std::string& dataPort, uint32_t targetDeviceType,
                                     uint32_t openFlags, uint32_t* deviceId) {
    Log("PassThruOpen() strDataPort = %s pDeviceID = 0x%08x TargetDeviceType = 0x%08x OpenFlags = 0x%08x",
        dataPort.c_str(), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(deviceId)), targetDeviceType,
        openFlags);
    DeviceCall call(*this, "PassThruOpen");
    if (!call.CheckPointer(deviceId, "pDeviceID"))
        return call.Status();
    if (m_Open)
        return call.Fail(ERR_DEVICE_IN_USE, "Device is already open!", "Device is already open.");

    // From here on every failure leaves the instance closed.
    DeviceCall::Options options;
    options.noResponseStatus = ERR_FAILED;
    options.resetOnFailure = true;
    call.WithOptions(options);

    DiscoveredDeviceInfo info;
    if (dataPort.empty()) {
        if (!FindDataPortWithDiscoverableDevice(true, targetDeviceType, info)) {
            return call.Fail(ERR_DEVICE_NOT_CONNECTED, "Device is not connected!",
                             "Failed to open data port and discover device.");
        }
    } else if (!ClaimJ2534DataPort(dataPort)) {
        // The device serves one connection: opening it again would take it from the first handle.
        return call.Fail(ERR_DEVICE_IN_USE, "Data port is already open!",
                         Format("Data port %s is already open in this process.", dataPort.c_str()));
    } else if (!OpenJ2534DataPort(dataPort)) {
        return call.Fail(ERR_DEVICE_NOT_CONNECTED, "Device is not connected!",
                         WithOpenFailureCause("Failed to open data port.", DataPortOpenFailure(),
                                              J2534_TEXT_BUFFER_SIZE - 1));
    } else if (!ClaimOpenedUsbDevice()) {
        return call.Fail(ERR_DEVICE_IN_USE, "Data port is already open!",
                         Format("Data port %s is already open in this process.", dataPort.c_str()));
    } else if (!DiscoverDevice(true, targetDeviceType, info)) {
        return call.Fail(ERR_DEVICE_NOT_CONNECTED, "Device is not connected!", "Failed to discover device.");
    }
    if (!SynchronizeDevice()) {
        return call.Fail(ERR_FAILED, "Device synchronization failed!", "Device synchronization error.");
    }
    if (!CollectDeviceInformation())
        Log("Failed to read device info!");
    if (!InternalPingDevice())
        return call.Fail(ERR_FAILED, "Device ping failed!", "Device ping error.");

    const CommandPacket* response = call.Exchange(kCmdPassThruOpen, {}, 8);
    if (response == nullptr)
        return call.Status();
    const uint32_t id = ReadBE32(response->Data.data() + 4);
    Log("PassThruOpen() Successfully opened J2534 device! DeviceID = 0x%08X", id);
    m_DeviceId = id;
    m_Open = true;
    *deviceId = id;
    PublishDeviceInfo(ConvertPDataPortIdentifierToJ2534DataPortIdentifier(GetDataPortIdentifier()), info);
    return STATUS_NOERROR;
}

}  // namespace qlq
