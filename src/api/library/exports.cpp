// The sixteen exported functions. Each is thin: it narrows the application's values to the library's
// 32-bit ones (refusing those that do not fit), converts the records, calls its front-end wrapper and
// copies the results back. No exception leaves an export: each one answers a status.
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "api/app_records.h"
#include "api/argument_check.h"
#include "api/default_device.h"
#include "api/front_end_instance.h"
#include "api/ioctl_arguments.h"
#include "api/product_name.h"
#include "api/trace_log.h"
#include "api/trace_switch.h"
#include "foundation/prefetch.h"
#include "foundation/time_text.h"
#include "qlq432/j2534.h"

#if defined(_WIN32)
#define QLQ_EXPORT
#else
// Keeps the function visible outside the shared library even when the build hides symbols by
// default.
#define QLQ_EXPORT __attribute__((visibility("default")))
#endif

namespace qlq {
namespace {

QLQ_LONG Failure(const char* text) noexcept {
    try {
        TheFrontEnd().GetRegistry().SetGlobalLastError(text);
    } catch (...) {
    }
    return ERR_FAILED;
}

template <class Call>
QLQ_LONG Guarded(Call call) noexcept {
    const ExportedCall running;
    try {
        const TraceCallLines lines(TheTraceLog());
        return static_cast<QLQ_LONG>(call());
    } catch (const std::bad_alloc&) {
        return Failure("Out of memory!");
    } catch (...) {
        return Failure("Internal error!");
    }
}

// Hands the wrapper a 32-bit output and copies it to the application's only when the call set it.
class OutputId {
  public:
    explicit OutputId(QLQ_ULONG* target) : target_(target) {}
    uint32_t* get() { return target_ ? &value_ : nullptr; }
    void Store(uint32_t status) {
        if (target_ && status == STATUS_NOERROR)
            *target_ = value_;
    }

  private:
    QLQ_ULONG* target_;
    uint32_t value_ = 0;
};

// One application message converted for a wrapper that only reads it; null stays null.
std::unique_ptr<PassThruMsg> MessageIn(const PASSTHRU_MSG* message, ArgumentCheck& args, const char* name) {
    if (!message)
        return nullptr;
    auto internal = std::make_unique<PassThruMsg>();
    // A failed conversion is only recorded, and a non-null record still comes back, so the caller
    // must test args.Failed() before handing it on.
    if (!MessageFromApplication(*message, *internal))
        args.RecordRefused(name, ERR_INVALID_MSG);
    return internal;
}

uint32_t TakeChannel(ArgumentCheck& args, QLQ_ULONG ChannelID) {
    return args.Take(ChannelID, "ChannelID", ERR_INVALID_CHANNEL_ID);
}

// The channel is resolved first and held until the call returns, so that a refused call touches
// none of the caller's records. The read unflattens straight into the application's records.
template <class Call>
uint32_t ReadMessages(ArgumentCheck& args, uint32_t channel, PASSTHRU_MSG* pMsg, QLQ_ULONG* pNumMsgs,
                      Call call) {
    FrontEnd& frontEnd = TheFrontEnd();
    uint32_t count = pNumMsgs ? args.Take(*pNumMsgs, "pNumMsgs", ERR_EXCEEDED_LIMIT, "NumMsgs") : 0;
    if (args.Failed())
        return args.Refuse(frontEnd);
    const FrontEnd::SlotRef held = frontEnd.HoldChannel(args.Wrapper(), channel);
    if (!held)
        return ERR_INVALID_CHANNEL_ID;
    const PassThruMsgSinkArray messages(pMsg, kApplicationMessageLayout);
    const uint32_t status = call(messages, pNumMsgs ? &count : nullptr);
    if (pNumMsgs)
        *pNumMsgs = count;
    return status;
}

template <class Call>
uint32_t WriteMessages(ArgumentCheck& args, uint32_t channel, const PASSTHRU_MSG* pMsg, QLQ_ULONG* pNumMsgs,
                       Call call) {
    FrontEnd& frontEnd = TheFrontEnd();
    uint32_t count = pNumMsgs ? args.Take(*pNumMsgs, "pNumMsgs", ERR_EXCEEDED_LIMIT, "NumMsgs") : 0;
    if (args.Failed())
        return args.Refuse(frontEnd);
    const FrontEnd::SlotRef held = frontEnd.HoldChannel(args.Wrapper(), channel);
    if (!held)
        return ERR_INVALID_CHANNEL_ID;
    // The count is a signed value: from 0x80000000 on the call writes nothing, so nothing is checked.
    const uint32_t used = static_cast<int32_t>(count) > 0 ? count : 0;
    bool dataSizesFit = true;
    if (pMsg && pNumMsgs) {
        // A message whose fields do not fit is refused before any message is sent. The records lie a
        // page apart: each one is a wait on memory unless asked for ahead. The same pass looks at each
        // DataSize, which the write itself refuses (with its own lines) before it sends when too big.
        for (uint32_t i = 0; i < used; ++i) {
            PrefetchAhead(pMsg, i, used);
            if (!MessageFitsIn32(pMsg[i])) {
                args.RecordRefused("pMsg", ERR_INVALID_MSG);
                return args.Refuse(frontEnd);
            }
            dataSizesFit = dataSizesFit && pMsg[i].DataSize <= kPassThruMsgDataSize;
        }
    }
    // The write flattens straight from the application's records.
    const PassThruMsgArray records = ApplicationMessages(pMsg);
    const PassThruMsgArray messages = dataSizesFit ? records.WithDataSizesChecked() : records;
    const uint32_t status = call(messages, pNumMsgs ? &count : nullptr);
    if (pNumMsgs)
        *pNumMsgs = count;
    return status;
}

// An application that names no device gets the one the user's setting names, else the library's
// default search (an empty data port string).
uint32_t OpenDefaultDevice(FrontEnd& frontEnd, uint32_t* deviceId) {
    static const char kWrapper[] = "HBXJ2534_PassThruOpen";
    const std::optional<DefaultDeviceSetting> setting = ReadDefaultDeviceSetting();
    if (!setting)
        return frontEnd.HBXJ2534_PassThruOpen("", deviceId, QLQ_DEVICE_TYPE_Q4);
    const std::string problem = DefaultDeviceProblem(*setting);
    if (!problem.empty()) {
        const std::string text = DefaultDeviceProblem(*setting, J2534_TEXT_BUFFER_SIZE - 1);
        return frontEnd.RefuseArgument(kWrapper, problem.c_str(), text.c_str(), ERR_DEVICE_NOT_CONNECTED);
    }
    frontEnd.GetTrace().Write("%s() Opening the default device %s=%s (%s)", kWrapper, kDefaultDeviceSetting,
                              setting->dataPort.c_str(), setting->source.c_str());
    const uint32_t status = frontEnd.HBXJ2534_PassThruOpen(setting->dataPort, deviceId, QLQ_DEVICE_TYPE_Q4);
    if (status != STATUS_NOERROR) {
        const auto [text, code] = frontEnd.GetRegistry().GlobalLastError();
        frontEnd.GetRegistry().SetGlobalLastError(
            DefaultDeviceFailureText(text, *setting, J2534_TEXT_BUFFER_SIZE - 1), code);
    }
    return status;
}

}  // namespace
}  // namespace qlq

using namespace qlq;

extern "C" {

QLQ_EXPORT QLQ_LONG QLQ_J2534_API PassThruOpen(void* pName, QLQ_ULONG* pDeviceID) {
    return Guarded([&] {
        FrontEnd& frontEnd = TheFrontEnd();
        const std::string refusedTraceIni = ConfigureTracing(frontEnd);
        // The data port string is 8-bit text, each byte one character.
        const std::string dataPort = pName ? Latin1ToUtf8(static_cast<const char*>(pName)) : std::string();
        OutputId id(pDeviceID);
        const uint32_t status = dataPort.empty()
                                    ? OpenDefaultDevice(frontEnd, id.get())
                                    : frontEnd.HBXJ2534_PassThruOpen(dataPort, id.get(), QLQ_DEVICE_TYPE_Q4);
        id.Store(status);
        // The open cleared the texts; a failed open's own text says more than the trace ini's.
        if (status == STATUS_NOERROR && !refusedTraceIni.empty())
            frontEnd.GetRegistry().SetGlobalLastError(refusedTraceIni);
        return status;
    });
}

QLQ_EXPORT QLQ_LONG QLQ_J2534_API PassThruClose(QLQ_ULONG DeviceID) {
    return Guarded([&] {
        FrontEnd& frontEnd = TheFrontEnd();
        ArgumentCheck args("HBXJ2534_PassThruClose");
        const uint32_t id = args.Take(DeviceID, "DeviceID", ERR_INVALID_DEVICE_ID);
        const uint32_t status = args.Failed() ? args.Refuse(frontEnd) : frontEnd.HBXJ2534_PassThruClose(id);
        StopTracing(frontEnd);
        return status;
    });
}

QLQ_EXPORT QLQ_LONG QLQ_J2534_API PassThruConnect(QLQ_ULONG DeviceID, QLQ_ULONG ProtocolID, QLQ_ULONG Flags,
                                                  QLQ_ULONG BaudRate, QLQ_ULONG* pChannelID) {
    return Guarded([&] {
        FrontEnd& frontEnd = TheFrontEnd();
        ArgumentCheck args("HBXJ2534_PassThruConnect");
        const uint32_t id = args.Take(DeviceID, "DeviceID", ERR_INVALID_DEVICE_ID);
        const uint32_t protocol = args.Take(ProtocolID, "ProtocolID", ERR_INVALID_PROTOCOL_ID);
        const uint32_t flags = args.Take(Flags, "Flags", ERR_INVALID_FLAGS);
        const uint32_t baudRate = args.Take(BaudRate, "BaudRate", ERR_INVALID_BAUDRATE);
        if (args.Failed())
            return args.Refuse(frontEnd);
        OutputId channel(pChannelID);
        const uint32_t status =
            frontEnd.HBXJ2534_PassThruConnect(id, protocol, flags, baudRate, channel.get());
        channel.Store(status);
        return status;
    });
}

QLQ_EXPORT QLQ_LONG QLQ_J2534_API PassThruDisconnect(QLQ_ULONG ChannelID) {
    return Guarded([&] {
        FrontEnd& frontEnd = TheFrontEnd();
        ArgumentCheck args("HBXJ2534_PassThruDisconnect");
        const uint32_t channel = TakeChannel(args, ChannelID);
        if (args.Failed())
            return args.Refuse(frontEnd);
        return frontEnd.HBXJ2534_PassThruDisconnect(channel);
    });
}

QLQ_EXPORT QLQ_LONG QLQ_J2534_API PassThruReadMsgs(QLQ_ULONG ChannelID, PASSTHRU_MSG* pMsg,
                                                   QLQ_ULONG* pNumMsgs, QLQ_ULONG Timeout) {
    return Guarded([&] {
        ArgumentCheck args("HBXJ2534_PassThruReadMsgs");
        const uint32_t channel = TakeChannel(args, ChannelID);
        const uint32_t timeout = args.Take(Timeout, "Timeout", ERR_FAILED);
        return ReadMessages(
            args, channel, pMsg, pNumMsgs, [&](PassThruMsgSinkArray messages, uint32_t* count) {
                return TheFrontEnd().HBXJ2534_PassThruReadMsgs(channel, messages, count, timeout);
            });
    });
}

QLQ_EXPORT QLQ_LONG QLQ_J2534_API OVJ2534_PassThruReadMsgsEx(QLQ_ULONG ChannelID, PASSTHRU_MSG* pMsg,
                                                             QLQ_ULONG* pNumMsgs, QLQ_ULONG Timeout,
                                                             QLQ_ULONG ReadFlags) {
    return Guarded([&] {
        ArgumentCheck args("OVJ2534_PassThruReadMsgsEx");
        const uint32_t channel = TakeChannel(args, ChannelID);
        const uint32_t timeout = args.Take(Timeout, "Timeout", ERR_FAILED);
        const uint32_t flags = args.Take(ReadFlags, "ReadFlags", ERR_INVALID_FLAGS);
        return ReadMessages(
            args, channel, pMsg, pNumMsgs, [&](PassThruMsgSinkArray messages, uint32_t* count) {
                return TheFrontEnd().OVJ2534_PassThruReadMsgsEx(channel, messages, count, timeout, flags);
            });
    });
}

QLQ_EXPORT QLQ_LONG QLQ_J2534_API PassThruWriteMsgs(QLQ_ULONG ChannelID, PASSTHRU_MSG* pMsg,
                                                    QLQ_ULONG* pNumMsgs, QLQ_ULONG Timeout) {
    return Guarded([&] {
        ArgumentCheck args("HBXJ2534_PassThruWriteMsgs");
        const uint32_t channel = TakeChannel(args, ChannelID);
        const uint32_t timeout = args.Take(Timeout, "Timeout", ERR_FAILED);
        return WriteMessages(args, channel, pMsg, pNumMsgs, [&](PassThruMsgArray messages, uint32_t* count) {
            return TheFrontEnd().HBXJ2534_PassThruWriteMsgs(channel, messages, count, timeout);
        });
    });
}

QLQ_EXPORT QLQ_LONG QLQ_J2534_API OVJ2534_PassThruWriteMsgsEx(QLQ_ULONG ChannelID, PASSTHRU_MSG* pMsg,
                                                              QLQ_ULONG* pNumMsgs, QLQ_ULONG Timeout,
                                                              QLQ_ULONG WriteFlags) {
    return Guarded([&] {
        ArgumentCheck args("HBXJ2534_PassThruWriteMsgsEx");
        const uint32_t channel = TakeChannel(args, ChannelID);
        const uint32_t timeout = args.Take(Timeout, "Timeout", ERR_FAILED);
        const uint32_t flags = args.Take(WriteFlags, "WriteFlags", ERR_INVALID_FLAGS);
        return WriteMessages(args, channel, pMsg, pNumMsgs, [&](PassThruMsgArray messages, uint32_t* count) {
            return TheFrontEnd().HBXJ2534_PassThruWriteMsgsEx(channel, messages, count, timeout, flags);
        });
    });
}

QLQ_EXPORT QLQ_LONG QLQ_J2534_API PassThruStartPeriodicMsg(QLQ_ULONG ChannelID, PASSTHRU_MSG* pMsg,
                                                           QLQ_ULONG* pMsgID, QLQ_ULONG TimeInterval) {
    return Guarded([&] {
        FrontEnd& frontEnd = TheFrontEnd();
        ArgumentCheck args("HBXJ2534_PassThruStartPeriodicMsg");
        const uint32_t channel = TakeChannel(args, ChannelID);
        const auto message = MessageIn(pMsg, args, "pMsg");
        const uint32_t interval = args.Take(TimeInterval, "TimeInterval", ERR_INVALID_TIME_INTERVAL);
        if (args.Failed())
            return args.Refuse(frontEnd);
        OutputId id(pMsgID);
        const uint32_t status =
            frontEnd.HBXJ2534_PassThruStartPeriodicMsg(channel, message.get(), id.get(), interval);
        id.Store(status);
        return status;
    });
}

QLQ_EXPORT QLQ_LONG QLQ_J2534_API PassThruStopPeriodicMsg(QLQ_ULONG ChannelID, QLQ_ULONG MsgID) {
    return Guarded([&] {
        FrontEnd& frontEnd = TheFrontEnd();
        ArgumentCheck args("HBXJ2534_PassThruStopPeriodicMsg");
        const uint32_t channel = TakeChannel(args, ChannelID);
        const uint32_t id = args.Take(MsgID, "MsgID", ERR_INVALID_MSG_ID);
        if (args.Failed())
            return args.Refuse(frontEnd);
        return frontEnd.HBXJ2534_PassThruStopPeriodicMsg(channel, id);
    });
}

QLQ_EXPORT QLQ_LONG QLQ_J2534_API PassThruStartMsgFilter(QLQ_ULONG ChannelID, QLQ_ULONG FilterType,
                                                         PASSTHRU_MSG* pMaskMsg, PASSTHRU_MSG* pPatternMsg,
                                                         PASSTHRU_MSG* pFlowControlMsg,
                                                         QLQ_ULONG* pFilterID) {
    return Guarded([&] {
        FrontEnd& frontEnd = TheFrontEnd();
        ArgumentCheck args("HBXJ2534_PassThruStartMsgFilter");
        const uint32_t channel = TakeChannel(args, ChannelID);
        const uint32_t type = args.Take(FilterType, "FilterType", ERR_FAILED);
        const auto mask = MessageIn(pMaskMsg, args, "pMaskMsg");
        const auto pattern = MessageIn(pPatternMsg, args, "pPatternMsg");
        const auto flowControl = MessageIn(pFlowControlMsg, args, "pFlowControlMsg");
        if (args.Failed())
            return args.Refuse(frontEnd);
        OutputId id(pFilterID);
        const uint32_t status = frontEnd.HBXJ2534_PassThruStartMsgFilter(
            channel, type, mask.get(), pattern.get(), flowControl.get(), id.get());
        id.Store(status);
        return status;
    });
}

QLQ_EXPORT QLQ_LONG QLQ_J2534_API PassThruStopMsgFilter(QLQ_ULONG ChannelID, QLQ_ULONG FilterID) {
    return Guarded([&] {
        FrontEnd& frontEnd = TheFrontEnd();
        ArgumentCheck args("HBXJ2534_PassThruStopMsgFilter");
        const uint32_t channel = TakeChannel(args, ChannelID);
        const uint32_t id = args.Take(FilterID, "FilterID", ERR_INVALID_MSG_ID, "MsgID");
        if (args.Failed())
            return args.Refuse(frontEnd);
        return frontEnd.HBXJ2534_PassThruStopMsgFilter(channel, id);
    });
}

QLQ_EXPORT QLQ_LONG QLQ_J2534_API PassThruSetProgrammingVoltage(QLQ_ULONG DeviceID, QLQ_ULONG PinNumber,
                                                                QLQ_ULONG Voltage) {
    return Guarded([&] {
        FrontEnd& frontEnd = TheFrontEnd();
        ArgumentCheck args("HBXJ2534_PassThruSetProgrammingVoltage");
        const uint32_t id = args.Take(DeviceID, "DeviceID", ERR_INVALID_DEVICE_ID);
        const uint32_t pin = args.Take(PinNumber, "PinNumber", ERR_PIN_INVALID);
        const uint32_t voltage = args.Take(Voltage, "Voltage", ERR_EXCEEDED_LIMIT);
        if (args.Failed())
            return args.Refuse(frontEnd);
        return frontEnd.HBXJ2534_PassThruSetProgrammingVoltage(id, pin, voltage);
    });
}

QLQ_EXPORT QLQ_LONG QLQ_J2534_API PassThruReadVersion(QLQ_ULONG DeviceID, char* pFirmwareVersion,
                                                      char* pDllVersion, char* pApiVersion) {
    return Guarded([&] {
        FrontEnd& frontEnd = TheFrontEnd();
        ArgumentCheck args("HBXJ2534_PassThruReadVersion");
        const uint32_t id = args.Take(DeviceID, "DeviceID", ERR_INVALID_DEVICE_ID);
        if (args.Failed())
            return args.Refuse(frontEnd);
        const uint32_t status =
            frontEnd.HBXJ2534_PassThruReadVersion(id, pFirmwareVersion, pDllVersion, pApiVersion);
        AppendProductName(status, pDllVersion);
        return status;
    });
}

QLQ_EXPORT QLQ_LONG QLQ_J2534_API PassThruGetLastError(char* pErrorDescription) {
    return Guarded([&] { return TheFrontEnd().HBXJ2534_PassThruGetLastError(pErrorDescription); });
}

QLQ_EXPORT QLQ_LONG QLQ_J2534_API PassThruIoctl(QLQ_ULONG ChannelID, QLQ_ULONG IoctlID, void* pInput,
                                                void* pOutput) {
    return Guarded([&] {
        FrontEnd& frontEnd = TheFrontEnd();
        ArgumentCheck args("HBXJ2534_PassThruIoctl");
        const uint32_t id = args.Take(ChannelID, "ChannelID", ERR_INVALID_CHANNEL_ID, "Device or Channel ID");
        const uint32_t ioctlId = args.Take(IoctlID, "IoctlID", ERR_INVALID_IOCTL_ID);
        IoctlArguments records;
        if (!args.Failed() && !records.Load(ioctlId, pInput, pOutput)) {
            args.RecordRefused("IOCTL record", ERR_INVALID_IOCTL_VALUE);
        }
        if (args.Failed())
            return args.Refuse(frontEnd);
        const uint32_t status =
            frontEnd.HBXJ2534_PassThruIoctl(id, ioctlId, records.Input(), records.Output());
        records.Store(status);
        return status;
    });
}

}  // extern "C"
