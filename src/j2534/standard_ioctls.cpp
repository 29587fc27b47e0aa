// Handlers of the standard IoctlIDs. The library keeps no configuration, voltages or lookup
// tables of its own: every IOCTL is a question to the device.
#include "device/device_call.h"
#include "device/hbxj2534_class.h"
#include "device/ioctl_call.h"
#include "device/request_builder.h"
#include "device/trace_pointer.h"
#include "foundation/byte_order.h"
#include "j2534/flatten.h"
#include "j2534/ioctl_records.h"
#include "j2534/j2534_operations.h"
#include "qlq432/j2534.h"

namespace qlq {
namespace {

// The two initializations override the default response time-out through IoctlExchange; the other
// handlers here keep kDefaultResponseTimeoutMs.
constexpr uint32_t kFiveBaudInitTimeoutMs = 25000;
constexpr uint32_t kFastInitTimeoutMs = 2000;

// The open check runs first and short-circuits the channel check. The call object keeps the reason
// for a refusal, so callers just return call.Status(). The voltage IOCTLs do not use this, because
// their id is a device identifier.
bool OpenAndOnChannel(DeviceCall& call, uint32_t channelId) {
    return call.CheckOpen() && call.CheckChannelId(channelId);
}

// An SCONFIG_LIST with parameters but without the array they should be in is refused like a
// missing list, before anything reads through it.
const SConfigList* CheckConfigList(DeviceCall& call, void* input) {
    const auto* list = static_cast<const SConfigList*>(input);
    if (list == nullptr || (list->NumOfParams > 0 && list->ConfigPtr == nullptr)) {
        // Called for its effect, not its result: it records the null-parameter failure in `call`,
        // so that the caller's call.Status() returns it.
        call.CheckPointer(nullptr, "pInput");
        return nullptr;
    }
    return list;
}

// GET_CONFIG and SET_CONFIG: one request per parameter; the first refusal ends the IOCTL and the
// entries before it keep what they received (or stay set on the device).
uint32_t ConfigIoctl(HBXJ2534Class& device, const char* name, bool set, uint32_t channelId, uint32_t ioctlId,
                     void* input, void* output) {
    device.Log("%s() ChannelID = 0x%08x IoctlID = 0x%02X pInput = 0x%08x pOutput = 0x%08x", name, channelId,
               ioctlId, TracePointer(input), TracePointer(output));
    DeviceCall call(device, name);
    if (!OpenAndOnChannel(call, channelId))
        return call.Status();
    const SConfigList* list = CheckConfigList(call, input);
    if (list == nullptr)
        return call.Status();
    const uint32_t count = list->NumOfParams;
    SConfig* config = list->ConfigPtr;
    device.Log("%s() SCONFIG_LIST.NumOfParams = %u", name, count);
    for (uint32_t i = 0; i < count; ++i) {
        device.Log("%s() SCONFIG[%u].Parameter = %u", name, i, config[i].Parameter);
        if (set)
            device.Log("%s() SCONFIG[%u].Value = %u", name, i, config[i].Value);
    }
    for (uint32_t i = 0; i < count; ++i) {
        device.Log("%s() Sending PASS_THRU_IOCTL %s command for parameter index %u...", name,
                   set ? "SET_CONFIG" : "GET_CONFIG", i);
        RequestBuilder request = BeginIoctlRequest(call, channelId, ioctlId, {1, config[i].Parameter});
        if (set)
            request.Word(config[i].Value);
        const CommandPacketView* response = IoctlExchange(call, 8);
        if (response == nullptr)
            return call.Status();
        const ByteView data = response->Data;
        if (ReadBE32(data.data() + 4) != 1)
            return call.Fail(ERR_FAILED, Format("%s() Invalid parameter count!", name),
                             "Invalid response from device.");
        if (set)
            continue;
        if (data.size() < 12)
            return call.InvalidResponse();
        config[i].Parameter = ReadBE32(data.data() + 8);  // the device's echo replaces the caller's value
        if (data.size() < 16)
            return call.InvalidResponse();
        config[i].Value = ReadBE32(data.data() + 12);
    }
    if (set) {
        device.Log("%s() Successfully set %u configuration parameters!", name, count);
        return STATUS_NOERROR;
    }
    device.Log("%s() Successfully retrieved %u configuration parameters!", name, count);
    for (uint32_t i = 0; i < count; ++i) {
        device.Log("%s() SCONFIG[%u].Parameter = %u", name, i, config[i].Parameter);
        device.Log("%s() SCONFIG[%u].Value = %u", name, i, config[i].Value);
    }
    return STATUS_NOERROR;
}

uint32_t VoltageIoctl(HBXJ2534Class& device, const char* name, const char* ioctlName, const char* what,
                      uint32_t deviceId, uint32_t ioctlId, void* input, void* output) {
    if (device.Tracing()) {
        device.Log("%s() DeviceID = 0x%08x IoctlID = %u pInput = 0x%08x pOutput = 0x%08x", name, deviceId,
                   ioctlId, TracePointer(input), TracePointer(output));
    }
    DeviceCall call(device, name);
    if (!call.CheckOpen() || !call.CheckDeviceId(deviceId) || !call.CheckPointer(output, "pOutput"))
        return call.Status();
    if (device.Tracing())
        device.Log("%s() Sending PASS_THRU_IOCTL %s command...", name, ioctlName);
    BeginIoctlRequest(call, deviceId, ioctlId);
    const CommandPacketView* response = IoctlExchange(call, 8);
    if (response == nullptr)
        return call.Status();
    const uint32_t millivolts = ReadBE32(response->Data.data() + 4);
    *static_cast<uint32_t*>(output) = millivolts;
    if (device.Tracing())
        device.Log("%s() Successfully read %s! Voltage = %.1f V", name, what, millivolts * 0.001);
    return STATUS_NOERROR;
}

// The five Clear IOCTLs are one request each, with no payload; only the handler name of their first
// line tells them apart.
const char* ClearHandlerName(uint32_t ioctlId) {
    switch (ioctlId) {
        case CLEAR_TX_BUFFER:
            return "PassThruIoctl_ClearTxBuffer";
        case CLEAR_RX_BUFFER:
            return "PassThruIoctl_ClearRxBuffer";
        case CLEAR_PERIODIC_MSGS:
            return "PassThruIoctl_ClearPeriodicMsgs";
        case CLEAR_MSG_FILTERS:
            return "PassThruIoctl_ClearMsgFilters";
        default:
            return "PassThruIoctl_ClearFunctMsgLookupTable";
    }
}

// The two directions of the functional message lookup table differ only in their words.
struct FunctTableWords {
    // Prefix of the trace lines and the name given to the DeviceCall.
    const char* name;
    const char* ioctlName;
    const char* listing;      // "Adding" / "Deleting"
    const char* done;         // "added" / "deleted"
    const char* preposition;  // "to" / "from"
};

uint32_t FunctTableIoctl(HBXJ2534Class& device, const FunctTableWords& words, uint32_t channelId,
                         uint32_t ioctlId, void* input, void* output) {
    const char* name = words.name;
    device.Log("%s() ChannelID = 0x%08x IoctlID = %u pInput = 0x%08x pOutput = 0x%08x", name, channelId,
               ioctlId, TracePointer(input), TracePointer(output));
    DeviceCall call(device, name);
    if (!OpenAndOnChannel(call, channelId) || !call.CheckPointer(input, "pInput"))
        return call.Status();
    const auto* bytes = static_cast<const SByteArray*>(input);
    if (bytes->NumOfBytes == 0)
        return call.Fail(ERR_INVALID_IOCTL_VALUE, "pInputByteArray->NumOfBytes is zero!",
                         "Invalid IOCTL input value.");
    if (!call.CheckPointer(bytes->BytePtr, "pInputByteArray->BytePtr"))
        return call.Status();
    device.Log("%s %u functional addresses:", words.listing, bytes->NumOfBytes);
    for (uint32_t i = 0; i < bytes->NumOfBytes; ++i) device.Log("Address %u: 0x%02X", i, bytes->BytePtr[i]);
    device.Log("%s() Sending PASS_THRU_IOCTL %s command...", name, words.ioctlName);
    BeginIoctlRequest(call, channelId, ioctlId, {bytes->NumOfBytes}).Bytes(bytes->BytePtr, bytes->NumOfBytes);
    if (IoctlExchange(call) == nullptr)
        return call.Status();
    device.Log("%s() Successfully %s %u addresses %s the functional message lookup table!", name, words.done,
               bytes->NumOfBytes, words.preposition);
    return STATUS_NOERROR;
}

}  // namespace

// Results come back through the input list, whose entries are overwritten; output is only logged.
uint32_t PassThruIoctl_GetConfig(HBXJ2534Class& device, uint32_t channelId, uint32_t ioctlId, void* input,
                                 void* output) {
    return ConfigIoctl(device, "PassThruIoctl_GetConfig", false, channelId, ioctlId, input, output);
}

uint32_t PassThruIoctl_SetConfig(HBXJ2534Class& device, uint32_t channelId, uint32_t ioctlId, void* input,
                                 void* output) {
    return ConfigIoctl(device, "PassThruIoctl_SetConfig", true, channelId, ioctlId, input, output);
}

uint32_t PassThruIoctl_ReadVBatt(HBXJ2534Class& device, uint32_t deviceId, uint32_t ioctlId, void* input,
                                 void* output) {
    return VoltageIoctl(device, "PassThruIoctl_ReadVBatt", "READ_VBATT", "vehicle battery voltage", deviceId,
                        ioctlId, input, output);
}

uint32_t PassThruIoctl_ReadProgVoltage(HBXJ2534Class& device, uint32_t deviceId, uint32_t ioctlId,
                                       void* input, void* output) {
    return VoltageIoctl(device, "PassThruIoctl_ReadProgVoltage", "READ_PROG_VOLTAGE", "programming voltage",
                        deviceId, ioctlId, input, output);
}

uint32_t PassThruIoctl_FiveBaudInit(HBXJ2534Class& device, uint32_t channelId, uint32_t ioctlId, void* input,
                                    void* output) {
    device.Log(
        "PassThruIoctl_FiveBaudInit() ChannelID = 0x%08x IoctlID = %u pInput = 0x%08x pOutput = 0x%08x",
        channelId, ioctlId, TracePointer(input), TracePointer(output));
    DeviceCall call(device, "PassThruIoctl_FiveBaudInit");
    if (!OpenAndOnChannel(call, channelId))
        return call.Status();
    if (input == nullptr || output == nullptr)
        return call.Fail(ERR_NULL_PARAMETER, "pInput or pOutput is NULL!", "NULL parameter passed to API.");
    const auto* in = static_cast<const SByteArray*>(input);
    auto* out = static_cast<SByteArray*>(output);
    if (in->NumOfBytes != 1)
        return call.Fail(ERR_INVALID_IOCTL_VALUE, "pInputByteArray->NumOfBytes is not 1!",
                         "Invalid IOCTL input value.");
    if (!call.CheckPointer(in->BytePtr, "pInputByteArray->BytePtr"))
        return call.Status();
    if (out->NumOfBytes > 2)
        return call.Fail(ERR_INVALID_IOCTL_VALUE, "pOutputByteArray->NumOfBytes is greater than 2!",
                         "Invalid IOCTL output value.");
    if (out->NumOfBytes != 0 && out->BytePtr == nullptr)
        return call.Fail(ERR_NULL_PARAMETER,
                         "pOutputByteArray->BytePtr is NULL (and NumOfBytes is non-zero)!",
                         "NULL parameter passed to API.");
    const uint8_t address = in->BytePtr[0];
    device.Log("PassThruIoctl_FiveBaudInit() Target ECU address = 0x%02X!", address);
    device.Log("PassThruIoctl_FiveBaudInit() Sending PASS_THRU_IOCTL FIVE_BAUD_INIT command...");
    BeginIoctlRequest(call, channelId, ioctlId).Byte(address);
    const CommandPacketView* response = IoctlExchange(call, 6, kFiveBaudInitTimeoutMs);
    if (response == nullptr)
        return call.Status();
    const uint8_t keyWord1 = response->Data[4];
    const uint8_t keyWord2 = response->Data[5];
    if (out->NumOfBytes >= 1)
        out->BytePtr[0] = keyWord1;
    if (out->NumOfBytes == 2)
        out->BytePtr[1] = keyWord2;
    device.Log(
        "PassThruIoctl_FiveBaudInit() Successfully performed slow initialization! KeyWord1 = 0x%02X "
        "KeyWord2 = 0x%02X",
        keyWord1, keyWord2);
    return STATUS_NOERROR;
}

uint32_t PassThruIoctl_FastInit(HBXJ2534Class& device, uint32_t channelId, uint32_t ioctlId, void* input,
                                void* output) {
    device.Log("PassThruIoctl_FastInit() ChannelID = 0x%08x IoctlID = %u pInput = 0x%08x pOutput = 0x%08x",
               channelId, ioctlId, TracePointer(input), TracePointer(output));
    DeviceCall call(device, "PassThruIoctl_FastInit");
    if (!OpenAndOnChannel(call, channelId))
        return call.Status();
    const auto* in = static_cast<const PassThruMsg*>(input);
    auto* out = static_cast<PassThruMsg*>(output);
    if (in != nullptr) {
        device.Log("Dumping initialization message:");
        device.DumpPassThruMsg(in);
    }
    device.Log("PassThruIoctl_FastInit() Sending PASS_THRU_IOCTL FAST_INIT command...");
    RequestBuilder request =
        BeginIoctlRequest(call, channelId, ioctlId, {in != nullptr ? 1u : 0u, out != nullptr ? 1u : 0u});
    if (in != nullptr &&
        !FlattenPassThruMsgStructureIntoRequest(request, ViewOf(*in), kFlattenTypeFull, device.GetTrace()))
        return call.Fail(ERR_FAILED, "PassThruIoctl_FastInit() Failed writing to memory buffer!",
                         "Failed writing to memory buffer.");
    const CommandPacketView* response = IoctlExchange(call, 4, kFastInitTimeoutMs);
    if (response == nullptr)
        return call.Status();
    if (out != nullptr) {
        const ByteView data = response->Data;
        if (data.size() < 8)
            return call.InvalidResponse();
        if (ReadBE32(data.data() + 4) != 1)
            return call.Fail(ERR_FAILED, "PassThruIoctl_FastInit() Invalid response count!",
                             "Invalid init response count.");
        size_t next = 0;
        if (!UnflattenPassThruMsgStructureFromProtocolCommand(
                data.data(), data.size(), *out, kPassThruMsgDataSize, 8, next, device.GetTrace()))
            return call.Fail(ERR_FAILED, "PassThruIoctl_FastInit() Invalid message response!",
                             "Invalid message response from device.");
        if (device.GetTrace().Wants(kTraceFastInitResponse)) {
            device.Log("Got FAST_INIT response message:");
            device.DumpPassThruMsg(out);
        }
    }
    device.Log("PassThruIoctl_FastInit() Successfully performed fast initialization!");
    return STATUS_NOERROR;
}

uint32_t PassThruIoctl_Clear(HBXJ2534Class& device, uint32_t channelId, uint32_t ioctlId, void* input,
                             void* output) {
    device.Log("%s() ChannelID = 0x%08x IoctlID = 0x%02X pInput = 0x%08x pOutput = 0x%08x",
               ClearHandlerName(ioctlId), channelId, ioctlId, TracePointer(input), TracePointer(output));
    device.Log(
        "PassThruIoctl_Clear_Common() ChannelID = 0x%08x IoctlID = 0x%02X pInput = 0x%08x pOutput = 0x%08x",
        channelId, ioctlId, TracePointer(input), TracePointer(output));
    DeviceCall call(device, "PassThruIoctl_Clear_Common");
    if (!OpenAndOnChannel(call, channelId))
        return call.Status();
    device.Log("PassThruIoctl_Clear_Common() Sending PASS_THRU_IOCTL command...");
    BeginIoctlRequest(call, channelId, ioctlId);
    if (IoctlExchange(call) == nullptr)
        return call.Status();
    device.Log("PassThruIoctl_Clear_Common() Successfully performed IOCTL for IoctlID = 0x%02X!", ioctlId);
    return STATUS_NOERROR;
}

uint32_t PassThruIoctl_AddToFunctMsgLookupTable(HBXJ2534Class& device, uint32_t channelId, uint32_t ioctlId,
                                                void* input, void* output) {
    // The words complete the trace sentences in FunctTableIoctl, such as "Successfully added 3
    // addresses to the functional message lookup table!". They have no influence on the request;
    // the direction comes from ioctlId alone.
    static const FunctTableWords kWords = {"PassThruIoctl_AddToFunctMsgLookupTable",
                                           "ADD_TO_FUNCT_MSG_LOOKUP_TABLE", "Adding", "added", "to"};
    return FunctTableIoctl(device, kWords, channelId, ioctlId, input, output);
}

uint32_t PassThruIoctl_DeleteFromFunctMsgLookupTable(HBXJ2534Class& device, uint32_t channelId,
                                                     uint32_t ioctlId, void* input, void* output) {
    // Field order matters, as the struct is filled by position: name, IOCTL name, listing, done,
    // preposition.
    static const FunctTableWords kWords = {"PassThruIoctl_DeleteFromFunctMsgLookupTable",
                                           "DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE", "Deleting", "deleted",
                                           "from"};
    return FunctTableIoctl(device, kWords, channelId, ioctlId, input, output);
}

namespace {

constexpr IoctlRoute kStandardIoctlRoutes[] = {
    {GET_CONFIG, "GET_CONFIG", PassThruIoctl_GetConfig},
    {SET_CONFIG, "SET_CONFIG", PassThruIoctl_SetConfig},
    {READ_VBATT, "READ_VBATT", PassThruIoctl_ReadVBatt},
    {FIVE_BAUD_INIT, "FIVE_BAUD_INIT", PassThruIoctl_FiveBaudInit},
    {FAST_INIT, "FAST_INIT", PassThruIoctl_FastInit},
    {CLEAR_TX_BUFFER, "CLEAR_TX_BUFFER", PassThruIoctl_Clear},
    {CLEAR_RX_BUFFER, "CLEAR_RX_BUFFER", PassThruIoctl_Clear},
    {CLEAR_PERIODIC_MSGS, "CLEAR_PERIODIC_MSGS", PassThruIoctl_Clear},
    {CLEAR_MSG_FILTERS, "CLEAR_MSG_FILTERS", PassThruIoctl_Clear},
    {CLEAR_FUNCT_MSG_LOOKUP_TABLE, "CLEAR_FUNCT_MSG_LOOKUP_TABLE", PassThruIoctl_Clear},
    {ADD_TO_FUNCT_MSG_LOOKUP_TABLE, "ADD_TO_FUNCT_MSG_LOOKUP_TABLE", PassThruIoctl_AddToFunctMsgLookupTable},
    {DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE, "DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE",
     PassThruIoctl_DeleteFromFunctMsgLookupTable},
    {READ_PROG_VOLTAGE, "READ_PROG_VOLTAGE", PassThruIoctl_ReadProgVoltage},
};

}  // namespace

IoctlTable StandardIoctlTable() {
    return IoctlTable::Of(kStandardIoctlRoutes);
}

}  // namespace qlq
