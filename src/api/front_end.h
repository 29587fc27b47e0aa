#pragma once
// The front-end wrappers behind the exports: each resolves the application's GenericIDs through the
// registry, brackets the device call with the ENTER and EXIT trace lines, clears the last-error texts
// and hands the device the identifiers it gave out itself. A GenericID that does not resolve never
// reaches a device: the wrapper writes its ERROR line, stores the front end's last error and answers.
//
// Values here are the library's 32-bit ones; the exports convert the application's records first.
// The front end is a template over the device type so that its rules can be exercised with a test
// device; the library instantiates it with HBXJ2534Class (see front_end_instance.h). A device type
// has the lifecycle, trace and last-error members, and the J2534 operations and PassThruIoctl as
// free functions taking the device first, found by argument-dependent lookup.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "api/registry.h"
#include "device/passthru_msg.h"
#include "device/passthru_msg_records.h"
#include "device/status_text.h"
#include "foundation/recursive_lock.h"
#include "foundation/trace_sink.h"
#include "qlq432/j2534.h"

namespace qlq {

// The size of the buffer in which Open collects a failed device's error text.
constexpr size_t kTextBufferSize = J2534_TEXT_BUFFER_SIZE;

template <class Device>
class BasicFrontEnd {
  public:
    using Registry = BasicRegistry<Device>;
    using SlotRef = typename Registry::SlotRef;
    using DeviceFactory = std::function<std::unique_ptr<Device>()>;

    // The factory runs once per open. The default one is compiled only where it is used, so a
    // device type without a default constructor works as long as the caller passes a factory.
    explicit BasicFrontEnd(DeviceFactory factory = [] { return std::make_unique<Device>(); })
        : factory_(std::move(factory)) {}

    Registry& GetRegistry() { return registry_; }

    // Installs (or, with a null callback, removes) the trace callback of the front end and of every
    // device instance; new instances receive it before their open.
    void SetTraceCallback(PTraceCallback callback, void* user, uint32_t flags) {
        registry_.ForEachDevice([&](Device& device) { device.SetTraceCallback(callback, user, flags); });
        std::lock_guard<PRecursiveLock> guard(traceLock_);
        trace_ = PTraceSink{callback, callback ? user : nullptr, callback ? flags : 0};
    }

    // A copy of the front end's sink: callback, user value and flags always belong together.
    PTraceSink GetTrace() const {
        std::lock_guard<PRecursiveLock> guard(traceLock_);
        return trace_;
    }

    uint32_t HBXJ2534_PassThruOpen(const std::string& dataPort, uint32_t* pDeviceID,
                                   uint32_t targetDeviceType) {
        static const char kName[] = "HBXJ2534_PassThruOpen";
        std::unique_ptr<Device> device = factory_();
        const PTraceSink sink = GetTrace();
        device->SetTraceCallback(sink.callback, sink.user, sink.flags);
        device->ClearLastErrorText();
        registry_.ClearGlobalLastErrorText();

        Enter(*device, kName);
        uint32_t deviceIdentifier = 0;
        const uint32_t status =
            device->PassThruOpen(dataPort, targetDeviceType, 0, pDeviceID ? &deviceIdentifier : nullptr);
        Exit(*device, kName, status);
        if (status != STATUS_NOERROR) {
            char description[kTextBufferSize] = {};
            const uint32_t code = device->PassThruGetLastError(description);
            registry_.SetGlobalLastError(std::string(description, strnlen(description, sizeof description)),
                                         code);
            return status;
        }

        SlotRef slot = registry_.OpenDeviceSlot(device, deviceIdentifier);
        if (!slot) {
            // The device has opened its side: without a close it would stay open until it is reset.
            device->PassThruClose(deviceIdentifier);
            GetTrace().Write(
                "********** ERROR!!!!! HBXJ2534LIB - HBXJ2534_PassThruOpen() could not allocate device "
                "instance! ReturnStatus = %d [%s]",
                ERR_EXCEEDED_LIMIT, GetStatusName(ERR_EXCEEDED_LIMIT));
            registry_.SetGlobalLastError("Could not allocate device instance!");
            return ERR_EXCEEDED_LIMIT;
        }
        if (pDeviceID)
            *pDeviceID = DeviceGenericId(slot->Index());
        return STATUS_NOERROR;
    }

    uint32_t HBXJ2534_PassThruClose(uint32_t DeviceID) {
        SlotRef slot = registry_.LookupGenericID(DeviceID);
        if (!slot)
            return Refuse(kCloseName, "invalid GenericID", DeviceID, "Invalid DeviceID!",
                          ERR_INVALID_DEVICE_ID);
        return CloseLookedUp(std::move(slot), DeviceID);
    }

    uint32_t HBXJ2534_PassThruConnect(uint32_t DeviceID, uint32_t ProtocolID, uint32_t Flags,
                                      uint32_t BaudRate, uint32_t* pChannelID) {
        static const char kName[] = "HBXJ2534_PassThruConnect";
        SlotRef slot = registry_.LookupGenericID(DeviceID);
        if (!slot || !slot->EntryExists(EntryIndexOf(DeviceID))) {
            return Refuse(kName, "invalid GenericID", DeviceID, "Invalid DeviceID!", ERR_INVALID_DEVICE_ID);
        }
        Device& device = Begin(slot, kName);
        if (TableFull(slot, kName))
            return ERR_EXCEEDED_LIMIT;
        uint32_t channel = 0;
        const uint32_t status = PassThruConnect(device, slot->ValueOf(DeviceID), ProtocolID, Flags, BaudRate,
                                                pChannelID ? &channel : nullptr);
        if (status == STATUS_NOERROR && pChannelID)
            *pChannelID = slot->AllocateGenericID(channel, kKindChannel);
        Exit(device, kName, status);
        return status;
    }

    uint32_t HBXJ2534_PassThruDisconnect(uint32_t ChannelID) {
        static const char kName[] = "HBXJ2534_PassThruDisconnect";
        SlotRef slot = LookupChannel(kName, ChannelID, "invalid GenericID");
        if (!slot)
            return ERR_INVALID_CHANNEL_ID;
        Device& device = Begin(slot, kName);
        const uint32_t status = PassThruDisconnect(device, slot->ValueOf(ChannelID));
        slot->FreeGenericID(ChannelID, kKindChannel);
        Exit(device, kName, status);
        return status;
    }

    uint32_t HBXJ2534_PassThruReadMsgs(uint32_t ChannelID, PassThruMsgSinkArray pMsg, uint32_t* pNumMsgs,
                                       uint32_t Timeout) {
        static const char kName[] = "HBXJ2534_PassThruReadMsgs";
        return OnChannel(kName, ChannelID, [&](Device& device, uint32_t channel) {
            return PassThruReadMsgs(device, channel, pMsg, pNumMsgs, Timeout);
        });
    }

    uint32_t OVJ2534_PassThruReadMsgsEx(uint32_t ChannelID, PassThruMsgSinkArray pMsg, uint32_t* pNumMsgs,
                                        uint32_t Timeout, uint32_t ReadFlags) {
        static const char kName[] = "OVJ2534_PassThruReadMsgsEx";
        return OnChannel(kName, ChannelID, [&](Device& device, uint32_t channel) {
            return PassThruReadMsgsEx(device, channel, pMsg, pNumMsgs, Timeout, ReadFlags);
        });
    }

    uint32_t HBXJ2534_PassThruWriteMsgs(uint32_t ChannelID, PassThruMsgArray pMsg, uint32_t* pNumMsgs,
                                        uint32_t Timeout) {
        static const char kName[] = "HBXJ2534_PassThruWriteMsgs";
        return OnChannel(kName, ChannelID, [&](Device& device, uint32_t channel) {
            return PassThruWriteMsgs(device, channel, pMsg, pNumMsgs, Timeout);
        });
    }

    uint32_t HBXJ2534_PassThruWriteMsgsEx(uint32_t ChannelID, PassThruMsgArray pMsg, uint32_t* pNumMsgs,
                                          uint32_t Timeout, uint32_t WriteFlags) {
        static const char kName[] = "HBXJ2534_PassThruWriteMsgsEx";
        return OnChannel(kName, ChannelID, [&](Device& device, uint32_t channel) {
            return PassThruWriteMsgsEx(device, channel, pMsg, pNumMsgs, Timeout, WriteFlags);
        });
    }

    uint32_t HBXJ2534_PassThruStartPeriodicMsg(uint32_t ChannelID, const PassThruMsg* pMsg, uint32_t* pMsgID,
                                               uint32_t TimeInterval) {
        static const char kName[] = "HBXJ2534_PassThruStartPeriodicMsg";
        return StartOnChannel(kName, ChannelID, pMsgID, kKindPeriodic,
                              [&](Device& device, uint32_t ch, uint32_t* message) {
                                  return PassThruStartPeriodicMsg(device, ch, pMsg, message, TimeInterval);
                              });
    }

    uint32_t HBXJ2534_PassThruStopPeriodicMsg(uint32_t ChannelID, uint32_t MsgID) {
        static const char kName[] = "HBXJ2534_PassThruStopPeriodicMsg";
        return StopOnChannel(
            kName, ChannelID, MsgID, kKindPeriodic,
            [](Device& device, uint32_t ch, uint32_t id) { return PassThruStopPeriodicMsg(device, ch, id); });
    }

    uint32_t HBXJ2534_PassThruStartMsgFilter(uint32_t ChannelID, uint32_t FilterType,
                                             const PassThruMsg* pMaskMsg, const PassThruMsg* pPatternMsg,
                                             const PassThruMsg* pFlowControlMsg, uint32_t* pFilterID) {
        static const char kName[] = "HBXJ2534_PassThruStartMsgFilter";
        return StartOnChannel(kName, ChannelID, pFilterID, kKindFilter,
                              [&](Device& device, uint32_t ch, uint32_t* filter) {
                                  return PassThruStartMsgFilter(device, ch, FilterType, pMaskMsg, pPatternMsg,
                                                                pFlowControlMsg, filter);
                              });
    }

    uint32_t HBXJ2534_PassThruStopMsgFilter(uint32_t ChannelID, uint32_t FilterID) {
        static const char kName[] = "HBXJ2534_PassThruStopMsgFilter";
        return StopOnChannel(
            kName, ChannelID, FilterID, kKindFilter,
            [](Device& device, uint32_t ch, uint32_t id) { return PassThruStopMsgFilter(device, ch, id); });
    }

    uint32_t HBXJ2534_PassThruSetProgrammingVoltage(uint32_t DeviceID, uint32_t PinNumber, uint32_t Voltage) {
        static const char kName[] = "HBXJ2534_PassThruSetProgrammingVoltage";
        return OnDevice(kName, DeviceID, [&](Device& device, uint32_t id) {
            return PassThruSetProgrammingVoltage(device, id, PinNumber, Voltage);
        });
    }

    uint32_t HBXJ2534_PassThruReadVersion(uint32_t DeviceID, char* pFirmwareVersion, char* pDllVersion,
                                          char* pApiVersion) {
        static const char kName[] = "HBXJ2534_PassThruReadVersion";
        return OnDevice(kName, DeviceID, [&](Device& device, uint32_t id) {
            return PassThruReadVersion(device, id, pFirmwareVersion, pDllVersion, pApiVersion);
        });
    }

    uint32_t HBXJ2534_PassThruGetLastError(char* pErrorDescription) {
        static const char kName[] = "HBXJ2534_PassThruGetLastError";
        const int32_t last = registry_.LastUsedSlot();
        if (last >= 0) {
            SlotRef slot = registry_.LookupGenericID(DeviceGenericId(static_cast<uint32_t>(last)));
            if (slot) {
                Device& device = slot->Instance();
                Enter(device, kName);
                const uint32_t status = device.PassThruGetLastError(pErrorDescription);
                Exit(device, kName, status);
                return status;
            }
        }
        if (!pErrorDescription) {
            GetTrace().Write("********** ERROR!!!!! HBXJ2534LIB - %s() pErrorDescription is NULL!", kName);
            return ERR_NULL_PARAMETER;
        }
        const auto error = registry_.GlobalLastError();
        CopyErrorDescription(pErrorDescription, error.first);
        GetTrace().Write(
            "********** ENTER/EXIT HBXJ2534LIB - %s() Error description: %s ErrorReturnCode = %d", kName,
            error.first.c_str(), static_cast<int>(error.second));
        return error.second;
    }

    uint32_t HBXJ2534_PassThruIoctl(uint32_t ChannelID, uint32_t IoctlID, void* pInput, void* pOutput) {
        static const char kName[] = "HBXJ2534_PassThruIoctl";
        SlotRef slot = registry_.LookupGenericID(ChannelID);
        if (!slot) {
            return Refuse(kName, "invalid GenericID", ChannelID, "Invalid Device or Channel ID!",
                          ERR_INVALID_CHANNEL_ID);
        }
        if (slot->KindAt(EntryIndexOf(ChannelID)) == kKindFree) {
            slot->Instance().Log("********** ERROR!!!!! HBXJ2534LIB - %s() invalid GenericID of 0x%08X!",
                                 kName, ChannelID);
            registry_.SetGlobalLastError("Invalid/unallocated Device or Channel ID!");
            return ERR_INVALID_CHANNEL_ID;
        }
        Device& device = Begin(slot, kName);
        const uint32_t status = PassThruIoctl(device, slot->ValueOf(ChannelID), IoctlID, pInput, pOutput);
        Exit(device, kName, status);
        return status;
    }

    // A refusal of the exports themselves (an application value that the library's 32-bit values
    // cannot carry): the same ERROR line, last error and status as a wrapper's own refusal.
    uint32_t RefuseArgument(const char* wrapper, const char* reason, const char* text, uint32_t status) {
        GetTrace().Write("********** ERROR!!!!! HBXJ2534LIB - %s() %s", wrapper, reason);
        registry_.SetGlobalLastError(text);
        return status;
    }

    // The slot of a channel GenericID, held (referenced and locked) for as long as the caller keeps
    // it, so that a wrapper called meanwhile on the same thread finds the same channel; refused as
    // `wrapper` refuses an invalid ChannelID when it does not resolve. The exports use it to size
    // what a call needs only once the call cannot be refused for its handle.
    SlotRef HoldChannel(const char* wrapper, uint32_t ChannelID) {
        return LookupChannel(wrapper, ChannelID, "invalid GenericID");
    }

    // Closes every device still open, highest slot first (the module's unload). The unload does not
    // wait for ever: a device that a call is still inside at `deadline` is left open (the process
    // is ending with that call in flight; its end closes the connection). True when every device
    // was closed.
    bool CloseAllDevices(std::chrono::steady_clock::time_point deadline) {
        for (size_t count = registry_.SlotCount(); count > 0; --count) {
            const uint32_t id = DeviceGenericId(static_cast<uint32_t>(count - 1));
            SlotRef slot = registry_.LookupForUnload(id, deadline);
            if (slot)
                CloseLookedUp(std::move(slot), id);
        }
        return registry_.SlotCount() == 0;
    }

  private:
    static constexpr const char* kCloseName = "HBXJ2534_PassThruClose";

    uint32_t CloseLookedUp(SlotRef slot, uint32_t DeviceID) {
        if ((DeviceID & 0xFF) != 0 || slot->KindAt(EntryIndexOf(DeviceID)) != kKindDevice) {
            return Refuse(kCloseName, "invalid/unallocated GenericID", DeviceID,
                          "Invalid/unallocated DeviceID!", ERR_INVALID_DEVICE_ID);
        }
        const uint64_t generation = slot->Generation();
        Device& device = Begin(slot, kCloseName);
        const uint32_t status = device.PassThruClose(slot->ValueOf(DeviceID));
        Exit(device, kCloseName, status);
        slot.Release();
        // Only the instance looked up above: another close of the same DeviceID may have freed the
        // slot meanwhile and an open may have given it a new device.
        registry_.CloseDeviceSlot(DeviceID, generation);
        return status;
    }

    static void Enter(Device& device, const char* name) {
        if (device.Tracing())
            device.Log("********** ENTER HBXJ2534LIB - %s()", name);
    }
    static void Exit(Device& device, const char* name, uint32_t status) {
        if (device.Tracing())
            device.Log("********** EXIT HBXJ2534LIB - %s() ReturnStatus = %d [%s]", name,
                       static_cast<int>(status), GetStatusName(status));
    }

    // After a successful lookup: clear the last-error texts and write the ENTER line.
    Device& Begin(SlotRef& slot, const char* name) {
        // The reference points into the slot, so the caller must keep its SlotRef until the EXIT
        // line is written. Clearing comes before the device call so that an error recorded by that
        // call survives.
        Device& device = slot->Instance();
        device.ClearLastErrorText();
        registry_.ClearGlobalLastErrorText();
        Enter(device, name);
        return device;
    }

    uint32_t Refuse(const char* name, const char* reason, uint32_t id, const char* text, uint32_t status) {
        GetTrace().Write("********** ERROR!!!!! HBXJ2534LIB - %s() %s of 0x%08X!", name, reason, id);
        registry_.SetGlobalLastError(text);
        return status;
    }

    SlotRef LookupChannel(const char* name, uint32_t ChannelID, const char* reason) {
        SlotRef slot = registry_.LookupGenericIDOfKind(ChannelID, kKindChannel);
        // The refusal is complete when an empty reference comes back, so callers just return
        // ERR_INVALID_CHANNEL_ID and do not report it again.
        if (!slot)
            Refuse(name, reason, ChannelID, "Invalid ChannelID!", ERR_INVALID_CHANNEL_ID);
        return slot;
    }

    // A new channel, filter or periodic message needs a free GenericID entry; the length of the table
    // counts, not its free entries.
    bool TableFull(SlotRef& slot, const char* name) {
        if (slot->TableLength() < kMaxIdTableLength)
            return false;
        GetTrace().Write(
            "********** ERROR!!!!! HBXJ2534LIB - %s() generic ID limit exceeded! ReturnStatus = %d [%s]",
            name, ERR_EXCEEDED_LIMIT, GetStatusName(ERR_EXCEEDED_LIMIT));
        registry_.SetGlobalLastError("Generic ID limit exceeded!");
        return true;
    }

    template <class Call>
    uint32_t OnChannel(const char* name, uint32_t ChannelID, Call call) {
        SlotRef slot = LookupChannel(name, ChannelID, "invalid GenericID");
        if (!slot)
            return ERR_INVALID_CHANNEL_ID;
        Device& device = Begin(slot, name);
        // The call receives the device's own channel number, never the GenericID. The slot
        // reference stays alive until the call has returned and EXIT is logged.
        const uint32_t status = call(device, slot->ValueOf(ChannelID));
        Exit(device, name, status);
        return status;
    }

    template <class Call>
    uint32_t OnDevice(const char* name, uint32_t DeviceID, Call call) {
        // The kind is part of the lookup, so a channel's GenericID is refused here even if its
        // device is open.
        SlotRef slot = registry_.LookupGenericIDOfKind(DeviceID, kKindDevice);
        if (!slot)
            return Refuse(name, "invalid GenericID", DeviceID, "Invalid DeviceID!", ERR_INVALID_DEVICE_ID);
        Device& device = Begin(slot, name);
        const uint32_t status = call(device, slot->ValueOf(DeviceID));
        Exit(device, name, status);
        return status;
    }

    // Start of a periodic message or filter: the channel must be connected and its table have room.
    // The device's ID is handed to the application as a GenericID of `kind`.
    template <class Call>
    uint32_t StartOnChannel(const char* name, uint32_t ChannelID, uint32_t* pID, uint32_t kind, Call call) {
        SlotRef slot = LookupChannel(name, ChannelID, "invalid GenericID");
        if (!slot)
            return ERR_INVALID_CHANNEL_ID;
        Device& device = Begin(slot, name);
        if (TableFull(slot, name))
            return ERR_EXCEEDED_LIMIT;
        uint32_t id = 0;
        const uint32_t status = call(device, slot->ValueOf(ChannelID), pID ? &id : nullptr);
        if (status == STATUS_NOERROR && pID)
            *pID = slot->AllocateGenericID(id, kind);
        Exit(device, name, status);
        return status;
    }

    // Stop of a periodic message or filter: the channel must be connected and the second GenericID must
    // name an entry of that kind on the same device. Its entry is freed whatever the device answers.
    template <class Call>
    uint32_t StopOnChannel(const char* name, uint32_t ChannelID, uint32_t id, uint32_t kind, Call call) {
        SlotRef slot = LookupChannel(name, ChannelID, "invalid channel GenericID");
        if (!slot)
            return ERR_INVALID_CHANNEL_ID;
        // Cleared by hand instead of through Begin, because ENTER is to be logged only once the
        // second GenericID has passed as well.
        slot->Instance().ClearLastErrorText();
        registry_.ClearGlobalLastErrorText();
        // An entry index means something only within its own slot. With a channel on slot 0 and a
        // filter ID from slot 1, the index could match an unrelated entry on slot 0, so the slots
        // are compared before KindAt is asked.
        const bool sameDevice = HasGenericIdTag(id) && SlotIndexOf(id) == slot->Index();
        if (!sameDevice || slot->KindAt(EntryIndexOf(id)) != kind) {
            return Refuse(name, "invalid message GenericID", id, "Invalid MsgID!", ERR_INVALID_MSG_ID);
        }
        Device& device = slot->Instance();
        Enter(device, name);
        // Both GenericIDs are translated here, while the entry of the second one still exists; the
        // next line frees it.
        const uint32_t status = call(device, slot->ValueOf(ChannelID), slot->ValueOf(id));
        slot->FreeGenericID(id, kind);
        Exit(device, name, status);
        return status;
    }

    DeviceFactory factory_;
    Registry registry_;
    mutable PRecursiveLock traceLock_;
    // Read it through trace(), which takes the lock.
    PTraceSink trace_;
};

}  // namespace qlq
