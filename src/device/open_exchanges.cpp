// The exchanges of PassThruOpen before the device's J2534 side opens: discovery, synchronisation,
// the device information and the ping.
#include <algorithm>

#include "device/device_type_catalogue.h"
#include "device/hbxj2534_class.h"
#include "foundation/byte_order.h"
#include "foundation/time_text.h"

namespace qlq {
namespace {

constexpr uint32_t kHostProtocolRevision = 4;
constexpr uint32_t kHighestProtocolRevision = 4;
constexpr uint32_t kInfoTypeFirmwareVersion = 0x00000001;
constexpr uint32_t kInfoTypeProductInfo = 0x39DEA572;
constexpr size_t kProductInfoLength = 200;
constexpr uint8_t kPingPattern[12] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xAA, 0xBB, 0xCC, 0xDD};

// An 8-bit text field of the device: up to its first zero byte or its fixed length, as UTF-8.
std::string TextField(ByteView data, size_t offset, size_t width) {
    if (offset >= data.size())
        return {};
    width = std::min(width, data.size() - offset);
    const char* begin = reinterpret_cast<const char*>(data.data() + offset);
    return Latin1ToUtf8(std::string_view(begin, width));
}

// One exchange of the open, of the request built on the device: the response when the device
// answered with at least `minimumLength` data bytes. Otherwise null, with "<method>() No response!"
// or "<method>() <shortLine>" logged.
const CommandPacketView* OpenExchange(HBXJ2534Class& device, const char* method, uint16_t command,
                                      uint32_t packetType, size_t minimumLength, const char* shortLine) {
    const CommandPacketView* response =
        device.SendByteProtocolCommand(command, packetType, kDefaultResponseTimeoutMs);
    if (response == nullptr) {
        device.Log("%s() No response!", method);
        return nullptr;
    }
    if (response->Data.size() < minimumLength) {
        device.Log("%s() %s", method, shortLine);
        return nullptr;
    }
    return response;
}

// READ_DEVICE_INFO of one information type: the response's data when they hold at least
// `minimumLength` bytes and begin with that type; otherwise null, with the reason logged.
const ByteView* ReadDeviceInfo(HBXJ2534Class& device, const char* method, uint32_t infoType,
                               size_t minimumLength) {
    device.Log("%s()", method);
    device.Log("%s() Sending READ_DEVICE_INFO command...", method);
    device.BeginRequest().Word(infoType);
    const CommandPacketView* response = OpenExchange(device, method, kCmdReadDeviceInfo, kPacketSequenced,
                                                     minimumLength, "Invalid response data length!");
    if (response == nullptr)
        return nullptr;
    if (ReadBE32(response->Data.data()) != infoType) {
        device.Log("%s() Invalid response data type!", method);
        return nullptr;
    }
    return &response->Data;
}

}  // namespace

bool HBXJ2534Class::DiscoverDevice(bool verifyDeviceType, uint32_t target, DiscoveredDeviceInfo& info) {
    Log("DiscoverDevice() bVerifyDeviceType = %d TargetDeviceType = 0x%08x", verifyDeviceType ? 1 : 0,
        target);
    if (dataPort_)
        dataPort_->FlushAndTrace();
    BeginRequest().Words({kHostProtocolRevision, target});
    const CommandPacketView* response =
        OpenExchange(*this, "DiscoverDevice", kCmdDiscover, kPacketUnsequenced, 12, "Response too short!");
    if (response == nullptr)
        return false;
    const ByteView data = response->Data;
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

bool HBXJ2534Class::IsValidDeviceTypeForTarget(uint32_t deviceType, uint32_t targetType) {
    Log("IsValidDeviceTypeForTarget() DeviceType = 0x%08x TargetType = 0x%08x", deviceType, targetType);
    const DeviceTypeTarget* target = FindDeviceTypeTarget(targetType);
    if (target == nullptr) {
        Log("IsValidDeviceTypeForTarget() Unknown/unsupported target type!");
        return false;
    }
    const bool valid = target->Accepts(deviceType);
    Log("IsValidDeviceTypeForTarget() Device type is %s for target %s!", valid ? "valid" : "NOT valid",
        target->name);
    return valid;
}

bool HBXJ2534Class::SynchronizeDevice() {
    Log("SynchronizeDevice()");
    BeginRequest().Word(kHostProtocolRevision);
    const CommandPacketView* response = OpenExchange(*this, "SynchronizeDevice", kCmdSynchronize,
                                                     kPacketUnsequenced, 4, "Response too short!");
    if (response == nullptr)
        return false;
    const uint32_t revision = ReadBE32(response->Data.data());
    if (revision < 1 || revision > kHighestProtocolRevision) {
        Log("SynchronizeDevice() Invalid protocol revision!");
        return false;
    }
    Log("SynchronizeDevice() Synchronized with protocol revision %u!", revision);
    protocolRevision_ = revision;
    nextSequenceNumber_ = 1;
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
    const ByteView* data =
        ReadDeviceInfo(*this, "ReadDeviceInfo_FirmwareVersion", kInfoTypeFirmwareVersion, 4);
    if (data == nullptr)
        return false;
    const std::string version = TextField(*data, 4, data->size() - 4);
    if (version.empty()) {
        Log("ReadDeviceInfo_FirmwareVersion() Invalid firmware version string!");
        return false;
    }
    firmwareVersion_ = version;
    Log("ReadDeviceInfo_FirmwareVersion() Successfully read device info!");
    Log("ReadDeviceInfo_FirmwareVersion() FirmwareVersion = %s", firmwareVersion_.c_str());
    return true;
}

bool HBXJ2534Class::ReadDeviceInfo_ProductInfo() {
    const ByteView* found =
        ReadDeviceInfo(*this, "ReadDeviceInfo_ProductInfo", kInfoTypeProductInfo, kProductInfoLength);
    if (found == nullptr)
        return false;
    const ByteView data = *found;
    manufacturerName_ = TextField(data, 4, 64);
    productName_ = TextField(data, 68, 32);
    modelNumber_ = TextField(data, 100, 32);
    serialNumber_ = TextField(data, 132, 32);
    hardwareId_ = TextField(data, 164, 32);
    deviceType_ = ReadBE32(data.data() + 196);
    Log("ReadDeviceInfo_ProductInfo() Successfully read device info!");
    Log("ReadDeviceInfo_ProductInfo() ManufacturerName = %s", manufacturerName_.c_str());
    Log("ReadDeviceInfo_ProductInfo() ProductName = %s", productName_.c_str());
    Log("ReadDeviceInfo_ProductInfo() ModelNumber = %s", modelNumber_.c_str());
    Log("ReadDeviceInfo_ProductInfo() SerialNumber = %s", serialNumber_.c_str());
    Log("ReadDeviceInfo_ProductInfo() HardwareId = %s", hardwareId_.c_str());
    Log("ReadDeviceInfo_ProductInfo() DeviceType = 0x%08X", deviceType_);
    return true;
}

bool HBXJ2534Class::InternalPingDevice() {
    Log("InternalPingDevice()");
    Log("InternalPingDevice() Sending PING command...");
    BeginRequest().Bytes(kPingPattern, sizeof kPingPattern);
    const CommandPacketView* response = OpenExchange(*this, "InternalPingDevice", kCmdPing, kPacketSequenced,
                                                     sizeof kPingPattern, "Invalid response!");
    if (response == nullptr)
        return false;
    // The device echoes the pattern: anything else, longer or changed, is not its answer.
    if (response->Data.size() != sizeof kPingPattern ||
        !std::equal(std::begin(kPingPattern), std::end(kPingPattern), response->Data.data())) {
        Log("InternalPingDevice() Invalid response!");
        return false;
    }
    Log("InternalPingDevice() Successful!");
    return true;
}

}  // namespace qlq
