// The device's identity and its user data store: items of up to 1,024 bytes kept in the device's
// own memory. The library keeps none of it.
#include <cstring>

#include "device/request_builder.h"
#include "foundation/byte_order.h"
#include "foundation/codecs.h"
#include "foundation/pfile.h"
#include "foundation/time_text.h"
#include "qlq432/j2534.h"
#include "qlq432/j2534_vendor.h"
#include "vendor_ioctls/vendor_call.h"
#include "vendor_ioctls/vendor_ioctls.h"

namespace qlq {
namespace {

constexpr uint32_t kReformatTimeoutMs = 15500;

struct TextField {
    const char* name;
    size_t offset;
    size_t capacity;
};

constexpr TextField kDeviceInfoTexts[] = {
    {"ManufacturerName", offsetof(HBX_DEVICE_INFO, ManufacturerName),
     sizeof(HBX_DEVICE_INFO::ManufacturerName)},
    {"ProductName", offsetof(HBX_DEVICE_INFO, ProductName), sizeof(HBX_DEVICE_INFO::ProductName)},
    {"ModelNumber", offsetof(HBX_DEVICE_INFO, ModelNumber), sizeof(HBX_DEVICE_INFO::ModelNumber)},
    {"SerialNumber", offsetof(HBX_DEVICE_INFO, SerialNumber), sizeof(HBX_DEVICE_INFO::SerialNumber)},
    {"HardwareId", offsetof(HBX_DEVICE_INFO, HardwareId), sizeof(HBX_DEVICE_INFO::HardwareId)},
};

constexpr const char* kStorageInfoFields[] = {"TotalBlockCount",    "FreeBlockCount", "UsedBlockCount",
                                              "ReservedBlockCount", "BadBlockCount",  "StoredDataItemCount"};

std::string HexBytes(const uint8_t* bytes, uint32_t count) {
    std::string text;
    AppendHexBytes(text, bytes, count, "", " ");
    return text;
}

}  // namespace

uint32_t PassThruIoctl_HBX_GetDeviceInfo(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId, void* input,
                                         void* output) {
    VendorCall call(device, "PassThruIoctl_HBX_GetDeviceInfo", id, ioctlId, input, output);
    if (!call.CheckDevice() || !call.CheckOutput())
        return call.Status();
    const CommandPacketView* response = call.Send({}, 12);
    if (response == nullptr)
        return call.Status();
    uint8_t* record = static_cast<uint8_t*>(output);
    std::memset(record, 0, sizeof(HBX_DEVICE_INFO));
    const ByteView data = response->Data;
    WriteLE32(record + offsetof(HBX_DEVICE_INFO, Signature), ReadBE32(data.data() + 4));
    WriteLE32(record + offsetof(HBX_DEVICE_INFO, ApiRevision), ReadBE32(data.data() + 8));
    ResponseReader reader(data, 12);
    for (const TextField& field : kDeviceInfoTexts) {
        if (!reader.Text(record + field.offset, field.capacity))
            return call.InvalidResponse();
    }
    uint32_t deviceType = 0;
    if (!reader.Word(deviceType))
        return call.InvalidResponse();
    WriteLE32(record + offsetof(HBX_DEVICE_INFO, DeviceType), deviceType);

    call.SuccessLine();
    call.Line("Signature = 0x%08X", ReadLE32(record + offsetof(HBX_DEVICE_INFO, Signature)));
    call.Line("ApiRevision = %u", ReadLE32(record + offsetof(HBX_DEVICE_INFO, ApiRevision)));
    for (const TextField& field : kDeviceInfoTexts) {
        call.Line("%s = %s", field.name,
                  Latin1ToUtf8(FieldText(record + field.offset, field.capacity)).c_str());
    }
    call.Line("DeviceType = 0x%08X", deviceType);
    return STATUS_NOERROR;
}

uint32_t PassThruIoctl_HBX_GetUserDataStorageInfo(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId,
                                                  void* input, void* output) {
    VendorCall call(device, "PassThruIoctl_HBX_GetUserDataStorageInfo", id, ioctlId, input, output);
    if (!call.CheckDevice() || !call.CheckOutput())
        return call.Status();
    const CommandPacketView* response =
        call.Send({}, 4 + 4 * sizeof kStorageInfoFields / sizeof *kStorageInfoFields);
    if (response == nullptr)
        return call.Status();
    uint8_t* record = static_cast<uint8_t*>(output);
    std::memset(record, 0, sizeof(HBX_USER_DATA_STORAGE_INFO));
    call.SuccessLine();
    size_t i = 0;
    for (const char* name : kStorageInfoFields) {
        const uint32_t value = ReadBE32(response->Data.data() + 4 + 4 * i);
        WriteLE32(record + 4 * i, value);
        call.Line("%s = %u", name, value);
        ++i;
    }
    return STATUS_NOERROR;
}

uint32_t PassThruIoctl_HBX_UserDataItemXXX(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId, void* input,
                                           void* output) {
    VendorCall call(device, "PassThruIoctl_HBX_UserDataItemXXX", id, ioctlId, input, output);
    if (!call.CheckDevice() || !call.CheckInput())
        return call.Status();
    call.SendingLine();
    uint8_t* item = static_cast<uint8_t*>(input);
    uint8_t* itemSize = item + offsetof(HBX_USER_DATA_ITEM, DataItemSize);
    uint8_t* itemBuffer = item + offsetof(HBX_USER_DATA_ITEM, DataItemBuffer);
    const uint32_t identifier = ReadLE32(item + offsetof(HBX_USER_DATA_ITEM, DataItemIdentifier));
    const bool isWrite = ioctlId == HBX_IOCTL_WRITE_USER_DATA_ITEM;
    const bool isRead = ioctlId == HBX_IOCTL_READ_USER_DATA_ITEM;
    const bool answersSize = isRead || ioctlId == HBX_IOCTL_GET_USER_DATA_ITEM_SIZE;

    RequestBuilder request = call.Request({identifier});
    if (isWrite) {
        const uint32_t size = ReadLE32(itemSize);
        if (size > HBX_USER_DATA_ITEM_BUFFER_SIZE) {
            return call.FailNamed(ERR_NOT_SUPPORTED,
                                  "Data item size is larger than supported data item buffer size",
                                  "Data item size too large.");
        }
        request.Word(size).Bytes(itemBuffer, size);
    }
    const CommandPacketView* response = call.Exchange(answersSize ? 8 : 4);
    if (response == nullptr)
        return call.Status();
    if (answersSize) {
        const ByteView data = response->Data;
        const uint32_t size = ReadBE32(data.data() + 4);
        WriteLE32(itemSize, size);
        if (isRead) {
            if (size > HBX_USER_DATA_ITEM_BUFFER_SIZE) {
                return call.FailNamed(ERR_NOT_SUPPORTED,
                                      "Data item size is larger than supported data item buffer size",
                                      "Returned data item size too large.");
            }
            if (data.size() < 8 + static_cast<size_t>(size))
                return call.InvalidResponse();
            if (size > 0)
                std::memcpy(itemBuffer, data.data() + 8, size);
        }
    }
    call.SuccessLine();
    call.Line("DataItemIdentifier = 0x%04X", identifier);
    if (answersSize || isWrite)
        call.Line("DataItemSize = %u", ReadLE32(itemSize));
    if (isRead || isWrite)
        call.Line("DataItemBuffer = %s", HexBytes(itemBuffer, ReadLE32(itemSize)).c_str());
    return STATUS_NOERROR;
}

uint32_t PassThruIoctl_HBX_ReformatUserDataStorageArea(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId,
                                                       void* input, void* output) {
    VendorCall call(device, "PassThruIoctl_HBX_ReformatUserDataStorageArea", id, ioctlId, input, output);
    if (!call.CheckDevice())
        return call.Status();
    if (call.Send({}, 4, kReformatTimeoutMs) == nullptr)
        return call.Status();
    call.SuccessLine();
    return STATUS_NOERROR;
}

}  // namespace qlq
