// The device's fleet logger: its PID list and its streaming switch. The library keeps no copy of
// the list; every IOCTL is one question to the device. The streamed values arrive as out-of-band
// FLEET_LOGGER_PID_VALUE packets, fetched through the out-of-band query.
#include <cstring>

#include "device/request_builder.h"
#include "foundation/byte_order.h"
#include "foundation/pfile.h"
#include "qlq432/j2534.h"
#include "qlq432/j2534_vendor.h"
#include "vendor_ioctls/vendor_call.h"
#include "vendor_ioctls/vendor_ioctls.h"

namespace qlq {
namespace {

constexpr size_t kPidTextOffset = offsetof(OV_FLEETLOGGER_PID, Text);
constexpr size_t kPidWords = 1 + OV_FLEETLOGGER_PID_DEFINITION_WORDS;
// The text ends within the record's own array; what follows the record is the caller's other memory.
constexpr size_t kMaxPidTextLength = sizeof(OV_FLEETLOGGER_PID::Text);

// A request that carries one word from pInput, answered with the status alone or one word more
// that goes to pOutput.
uint32_t WordIoctl(VendorCall& call, const void* input, void* output) {
    call.SendingLine();
    const uint32_t word = input != nullptr ? ReadLE32(static_cast<const uint8_t*>(input)) : 0;
    if (input != nullptr)
        call.Request({word});
    else
        call.Request();
    const CommandPacketView* response = call.Exchange(output != nullptr ? 8 : 4);
    if (response == nullptr)
        return call.Status();
    call.SuccessLine();
    if (output != nullptr)
        WriteLE32(static_cast<uint8_t*>(output), ReadBE32(response->Data.data() + 4));
    return STATUS_NOERROR;
}

uint32_t StreamingIoctl(VendorCall& call, const void* input, const void* output) {
    // Neither pointer has a meaning here; a caller that passes one is told so before anything else.
    if (!call.CheckOpen())
        return call.Status();
    if (input != nullptr || output != nullptr)
        return call.Fail(ERR_INVALID_IOCTL_VALUE, "pInput or pOutput is non-NULL!",
                         "non-NULL parameter passed to API.");
    if (!call.CheckDeviceId())
        return call.Status();
    return WordIoctl(call, nullptr, nullptr);
}

}  // namespace

uint32_t PassThruIoctl_FleetLogger_GetPidCount(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId,
                                               void* input, void* output) {
    VendorCall call(device, "PassThruIoctl_FleetLogger_GetPidCount", id, ioctlId, input, output);
    if (!call.CheckDevice() || !call.CheckOutput())
        return call.Status();
    const uint32_t status = WordIoctl(call, nullptr, output);
    if (status == STATUS_NOERROR)
        call.Line("PidCount = %u", ReadLE32(static_cast<const uint8_t*>(output)));
    return status;
}

uint32_t PassThruIoctl_FleetLogger_DeleteAllPids(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId,
                                                 void* input, void* output) {
    VendorCall call(device, "PassThruIoctl_FleetLogger_DeleteAllPids", id, ioctlId, input, output);
    if (!call.CheckDevice())
        return call.Status();
    return WordIoctl(call, nullptr, nullptr);
}

uint32_t PassThruIoctl_FleetLogger_DeleteSinglePid(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId,
                                                   void* input, void* output) {
    VendorCall call(device, "PassThruIoctl_FleetLogger_DeleteSinglePid", id, ioctlId, input, output);
    if (!call.CheckDevice() || !call.CheckInput())
        return call.Status();
    const uint32_t status = WordIoctl(call, input, nullptr);
    if (status == STATUS_NOERROR)
        call.Line("PidKey = 0x%08X", ReadLE32(static_cast<const uint8_t*>(input)));
    return status;
}

uint32_t PassThruIoctl_FleetLogger_GetPidKey(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId,
                                             void* input, void* output) {
    VendorCall call(device, "PassThruIoctl_FleetLogger_GetPidKey", id, ioctlId, input, output);
    if (!call.CheckDevice() || !call.CheckInput() || !call.CheckOutput())
        return call.Status();
    const uint32_t status = WordIoctl(call, input, output);
    if (status == STATUS_NOERROR)
        call.Line("PidKey = 0x%08X", ReadLE32(static_cast<const uint8_t*>(output)));
    return status;
}

uint32_t PassThruIoctl_FleetLogger_GetPidKeyList(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId,
                                                 void* input, void* output) {
    VendorCall call(device, "PassThruIoctl_FleetLogger_GetPidKeyList", id, ioctlId, input, output);
    if (!call.CheckDevice() || !call.CheckOutput())
        return call.Status();
    const CommandPacketView* response = call.Send({}, 8);
    if (response == nullptr)
        return call.Status();
    const ByteView data = response->Data;
    uint8_t* record = static_cast<uint8_t*>(output);
    std::memset(record, 0, sizeof(OV_FLEETLOGGER_PID_KEY_LIST));
    const uint32_t count = ReadBE32(data.data() + 4);
    WriteLE32(record + offsetof(OV_FLEETLOGGER_PID_KEY_LIST, StructRevision), 1);
    WriteLE32(record + offsetof(OV_FLEETLOGGER_PID_KEY_LIST, PidKeyCount), count);
    if (data.size() < 8 + 4 * static_cast<uint64_t>(count))
        return call.InvalidResponse();
    uint32_t stored = 0;
    for (; stored < count; ++stored) {
        if (stored == OV_FLEETLOGGER_MAX_PID_KEYS) {
            call.Line("PID key list is too large, capping it!");
            WriteLE32(record + offsetof(OV_FLEETLOGGER_PID_KEY_LIST, PidKeyCount), stored);
            break;
        }
        WriteLE32(record + offsetof(OV_FLEETLOGGER_PID_KEY_LIST, PidKeys) + 4 * stored,
                  ReadBE32(data.data() + 8 + 4 * stored));
    }
    call.SuccessLine();
    for (uint32_t i = 0; i < stored; ++i)
        call.Line("PidKey %u = 0x%08X", i,
                  ReadLE32(record + offsetof(OV_FLEETLOGGER_PID_KEY_LIST, PidKeys) + 4 * i));
    return STATUS_NOERROR;
}

uint32_t PassThruIoctl_FleetLogger_AddPid(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId, void* input,
                                          void* output) {
    VendorCall call(device, "PassThruIoctl_FleetLogger_AddPid", id, ioctlId, input, output);
    if (!call.CheckDevice() || !call.CheckInput())
        return call.Status();
    const uint8_t* record = static_cast<const uint8_t*>(input);
    if (ReadLE32(record) != 1)
        return call.UnsupportedRevision("Unsupported struct revision.");
    call.SendingLine();

    const uint8_t* text = record + kPidTextOffset;
    const void* zero = std::memchr(text, 0, kMaxPidTextLength);
    if (zero == nullptr)
        return call.FailNamed(ERR_FAILED, "Failed writing to memory buffer",
                              "Failed writing to memory buffer.");
    RequestBuilder request = call.Request();
    for (size_t i = 0; i < kPidWords; ++i) request.Word(ReadLE32(record + 4 * i));
    request.Bytes(text, static_cast<size_t>(static_cast<const uint8_t*>(zero) - text) + 1);
    if (call.Exchange() == nullptr)
        return call.Status();
    call.SuccessLine();
    return STATUS_NOERROR;
}

uint32_t PassThruIoctl_FleetLogger_StartDataStreaming(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId,
                                                      void* input, void* output) {
    VendorCall call(device, "PassThruIoctl_FleetLogger_StartDataStreaming", id, ioctlId, input, output);
    return StreamingIoctl(call, input, output);
}

uint32_t PassThruIoctl_FleetLogger_StopDataStreaming(HBXJ2534Class& device, uint32_t id, uint32_t ioctlId,
                                                     void* input, void* output) {
    VendorCall call(device, "PassThruIoctl_FleetLogger_StopDataStreaming", id, ioctlId, input, output);
    return StreamingIoctl(call, input, output);
}

}  // namespace qlq
