// Display and PID information of the devices that drive a vehicle display. Three of the four take
// an in/out record: the caller fills the selector fields, the answer replaces the whole record.
#include <cstring>

#include "foundation/byte_order.h"
#include "foundation/time_text.h"
#include "qlq432/j2534.h"
#include "qlq432/j2534_vendor.h"
#include "vendor_ioctls/vendor_call.h"
#include "vendor_ioctls/vendor_ioctls.h"

namespace qlq {
namespace {

// Fills `count` words of the record from the answer words at byte 4 on.
void FillWords(ByteView data, uint8_t* record, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) WriteLE32(record + 4 * i, ReadBE32(data.data() + 4 + 4 * i));
}

uint32_t Word(const uint8_t* record, size_t offset) {
    return ReadLE32(record + offset);
}

// A text field for the trace, as the device's UTF-8 turned into the trace's text.
std::string TraceText(const uint8_t* field, size_t capacity) {
    return WideToUtf8(Utf8ToWide(FieldText(field, capacity)));
}

// Sends the selector words of an in/out record and clears the record once the answer is there.
const CommandPacketView* SelectorExchange(VendorCall& call, uint8_t* record, size_t recordSize,
                                          std::initializer_list<uint32_t> selector, size_t minimumLength) {
    const CommandPacketView* response = call.Send(selector, minimumLength);
    if (response != nullptr)
        std::memset(record, 0, recordSize);
    return response;
}

}  // namespace

uint32_t PassThruIoctl_HBX_GetOrvaneInfo(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId, void* input,
                                         void* output) {
    VendorCall call(device, "PassThruIoctl_HBX_GetOrvaneInfo", id, ioctlId, input, output);
    if (!call.CheckDevice() || !call.CheckOutput())
        return call.Status();
    uint8_t* record = static_cast<uint8_t*>(output);
    const CommandPacketView* response = SelectorExchange(call, record, sizeof(HBX_ORVANE_INFO), {}, 12);
    if (response == nullptr)
        return call.Status();
    FillWords(response->Data, record, 2);
    call.SuccessLine();
    call.Line("SupportedVehicleDisplays = 0x%08X",
              Word(record, offsetof(HBX_ORVANE_INFO, SupportedVehicleDisplays)));
    call.Line("VehiclePidCount = %u", Word(record, offsetof(HBX_ORVANE_INFO, VehiclePidCount)));
    return STATUS_NOERROR;
}

uint32_t PassThruIoctl_HBX_GetOrvaneDisplayInfo(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId,
                                                void* input, void* output) {
    VendorCall call(device, "PassThruIoctl_HBX_GetOrvaneDisplayInfo", id, ioctlId, input, output);
    if (!call.CheckDevice() || !call.CheckInput())
        return call.Status();
    uint8_t* record = static_cast<uint8_t*>(input);
    const uint32_t display = Word(record, offsetof(HBX_ORVANE_DISPLAY_INFO, VehicleDisplay));
    const CommandPacketView* response =
        SelectorExchange(call, record, sizeof(HBX_ORVANE_DISPLAY_INFO), {display}, 20);
    if (response == nullptr)
        return call.Status();
    FillWords(response->Data, record, 4);
    call.SuccessLine();
    call.Line("VehicleDisplay = 0x%08X", Word(record, offsetof(HBX_ORVANE_DISPLAY_INFO, VehicleDisplay)));
    call.Line("DefaultPageCount = %u", Word(record, offsetof(HBX_ORVANE_DISPLAY_INFO, DefaultPageCount)));
    call.Line("NumberOfLines = %u", Word(record, offsetof(HBX_ORVANE_DISPLAY_INFO, NumberOfLines)));
    call.Line("LineCharacterCount = %u", Word(record, offsetof(HBX_ORVANE_DISPLAY_INFO, LineCharacterCount)));
    return STATUS_NOERROR;
}

uint32_t PassThruIoctl_HBX_GetOrvanePidInfo(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId, void* input,
                                            void* output) {
    VendorCall call(device, "PassThruIoctl_HBX_GetOrvanePidInfo", id, ioctlId, input, output);
    if (!call.CheckDevice() || !call.CheckInput())
        return call.Status();
    uint8_t* record = static_cast<uint8_t*>(input);
    const uint32_t index = Word(record, offsetof(HBX_ORVANE_PID_INFO, PidIndex));
    const CommandPacketView* response =
        SelectorExchange(call, record, sizeof(HBX_ORVANE_PID_INFO), {index}, 16);
    if (response == nullptr)
        return call.Status();
    FillWords(response->Data, record, 3);
    ResponseReader reader(response->Data, 16);
    uint8_t* acronym = record + offsetof(HBX_ORVANE_PID_INFO, Acronym);
    uint8_t* units = record + offsetof(HBX_ORVANE_PID_INFO, Units);
    uint8_t* name = record + offsetof(HBX_ORVANE_PID_INFO, Name);
    if (!reader.Text(acronym, sizeof(HBX_ORVANE_PID_INFO::Acronym)) ||
        !reader.Text(units, sizeof(HBX_ORVANE_PID_INFO::Units)) ||
        !reader.Text(name, sizeof(HBX_ORVANE_PID_INFO::Name))) {
        return call.InvalidResponse();
    }
    call.SuccessLine();
    call.Line("PidIndex = %u", Word(record, offsetof(HBX_ORVANE_PID_INFO, PidIndex)));
    call.Line("PidNumber = %u", Word(record, offsetof(HBX_ORVANE_PID_INFO, PidNumber)));
    call.Line("DefaultPrecision = %u", Word(record, offsetof(HBX_ORVANE_PID_INFO, DefaultPrecision)));
    call.Line("Acronym = %s", TraceText(acronym, sizeof(HBX_ORVANE_PID_INFO::Acronym)).c_str());
    call.Line("Units = %s", TraceText(units, sizeof(HBX_ORVANE_PID_INFO::Units)).c_str());
    call.Line("Name = %s", TraceText(name, sizeof(HBX_ORVANE_PID_INFO::Name)).c_str());
    return STATUS_NOERROR;
}

uint32_t PassThruIoctl_HBX_GetOrvaneDefaultPageDefinition(HBXJ2534Class& device, uint32_t id,
                                                          uint32_t ioctlId, void* input, void* output) {
    VendorCall call(device, "PassThruIoctl_HBX_GetOrvaneDefaultPageDefinition", id, ioctlId, input, output);
    if (!call.CheckDevice() || !call.CheckInput())
        return call.Status();
    uint8_t* record = static_cast<uint8_t*>(input);
    const uint32_t display = Word(record, offsetof(HBX_ORVANE_PAGE_DEFINITION, VehicleDisplay));
    const uint32_t page = Word(record, offsetof(HBX_ORVANE_PAGE_DEFINITION, PageNumber));
    const CommandPacketView* response =
        SelectorExchange(call, record, sizeof(HBX_ORVANE_PAGE_DEFINITION), {display, page}, 12);
    if (response == nullptr)
        return call.Status();
    FillWords(response->Data, record, 2);
    uint8_t* definition = record + offsetof(HBX_ORVANE_PAGE_DEFINITION, PageDefinition);
    ResponseReader reader(response->Data, 12);
    if (!reader.Text(definition, sizeof(HBX_ORVANE_PAGE_DEFINITION::PageDefinition)))
        return call.InvalidResponse();
    call.SuccessLine();
    call.Line("VehicleDisplay = %u", Word(record, offsetof(HBX_ORVANE_PAGE_DEFINITION, VehicleDisplay)));
    call.Line("PageNumber = %u", Word(record, offsetof(HBX_ORVANE_PAGE_DEFINITION, PageNumber)));
    call.Line("PageDefinition = %s",
              TraceText(definition, sizeof(HBX_ORVANE_PAGE_DEFINITION::PageDefinition)).c_str());
    return STATUS_NOERROR;
}

}  // namespace qlq
