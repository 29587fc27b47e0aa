/*
 * Drives the front end with scripted devices in place of real ones and checks which calls pass
 * through to them. A front end built on TestDevice makes one instance per open; each instance
 * answers from a Script and records its calls there, so a test can compare the statuses and
 * identifiers returned to the caller with what the device was asked. Generic identifiers seen by
 * the caller carry the tag 0x88, a slot number and an entry number, while the devices get the
 * identifiers they handed out themselves. The later tests hold a looked-up slot or race several
 * threads to check closing and unloading.
 */
#include "api/front_end.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qlq {
namespace {

// What the test devices share with the test: the answers they give and what they were asked.
struct Script {
    // A value other than STATUS_NOERROR makes the open fail with openError as the device's text.
    // callStatus below does the same for the later calls, so a test can open normally and then let
    // the calls fail.
    uint32_t openStatus = STATUS_NOERROR;
    std::string openError = "Failed to open data port and discover device.";
    uint32_t callStatus = STATUS_NOERROR;
    // Advances only on a successful open, so the first device is 0xD000, the second 0xD001, and
    // nextDeviceId - 1 is the latest one opened.
    uint32_t nextDeviceId = 0xD000;
    uint32_t nextHandle = 0x100;  // channel, filter and periodic identifiers the device hands out
    // One list for all devices of a script, in the order the calls arrived, which lets a test
    // check the order across devices.
    std::vector<std::string> calls;
    std::vector<std::string> log;
    bool destroyedWithoutClose = false;  // an opened instance destroyed before its PassThruClose
};

// A device instance that answers from the script and records every call with its arguments.
class TestDevice {
  public:
    // The script is borrowed and must outlive the device, because even the destructor may write to
    // it.
    explicit TestDevice(Script* script) : script_(script) {}
    // deviceId_ is nonzero only after a successful open, so an instance whose open failed may be
    // destroyed without a close and leaves the flag alone.
    ~TestDevice() {
        if (deviceId_ != 0 && !closed_)
            script_->destroyedWithoutClose = true;
    }

    void SetTraceCallback(PTraceCallback callback, void* user, uint32_t flags) {
        trace_ = {callback, user, flags};
    }
    // Every line is recorded, as if a sink were installed.
    bool Tracing() const { return true; }
    // The implicit this counts as argument 1, so the format is number 2 and the variable arguments
    // start at 3.
    void Log(const char* format, ...) QLQ_PRINTF(2, 3) {
        va_list args;
        va_start(args, format);
        script_->log.push_back(FormatV(format, args));
        va_end(args);
    }
    void SetLastErrorText(const std::string& text) { lastError_ = text; }
    void ClearLastErrorText() { lastError_.clear(); }

    // On failure the identifier is not written, which lets a test see that the caller's variable
    // also keeps its old value.
    uint32_t PassThruOpen(const std::string& port, uint32_t target, uint32_t flags, uint32_t* id) {
        Record(Format("Open(%s,0x%X,%u)", port.c_str(), target, flags));
        if (script_->openStatus != STATUS_NOERROR) {
            lastError_ = script_->openError;
            return script_->openStatus;
        }
        deviceId_ = script_->nextDeviceId++;
        *id = deviceId_;
        return STATUS_NOERROR;
    }
    // closed_ is set whatever status the script gives: the destructor asks whether the close was
    // called, not whether it succeeded.
    uint32_t PassThruClose(uint32_t id) {
        closed_ = true;
        return Answer(Format("Close(0x%X)", id));
    }
    // Recorded like any other call. An unchanged call count after a last-error query therefore
    // shows that the front end answered with its own text.
    uint32_t PassThruGetLastError(char* buffer) {
        Record("GetLastError");
        CopyErrorDescription(buffer, lastError_);
        return STATUS_NOERROR;
    }
    // These functions are friends defined inside the class, so only argument-dependent lookup
    // through the TestDevice parameter finds them. They must stay unqualified non-member functions
    // with the device as first argument.
    friend uint32_t PassThruConnect(TestDevice& device, uint32_t id, uint32_t protocol, uint32_t, uint32_t,
                                    uint32_t* channel) {
        return device.Handing(Format("Connect(0x%X,%u)", id, protocol), channel);
    }
    friend uint32_t PassThruDisconnect(TestDevice& device, uint32_t channel) {
        return device.Answer(Format("Disconnect(0x%X)", channel));
    }
    // The sink and the count are neither read nor written here, which is why the tests may pass
    // null for both.
    friend uint32_t PassThruReadMsgs(TestDevice& device, uint32_t channel, PassThruMsgSinkArray, uint32_t*,
                                     uint32_t) {
        return device.Answer(Format("Read(0x%X)", channel));
    }
    friend uint32_t PassThruReadMsgsEx(TestDevice& device, uint32_t channel, PassThruMsgSinkArray, uint32_t*,
                                       uint32_t, uint32_t flags) {
        return device.Answer(Format("ReadEx(0x%X,0x%X)", channel, flags));
    }
    friend uint32_t PassThruWriteMsgs(TestDevice& device, uint32_t channel, PassThruMsgArray, uint32_t*,
                                      uint32_t) {
        return device.Answer(Format("Write(0x%X)", channel));
    }
    friend uint32_t PassThruWriteMsgsEx(TestDevice& device, uint32_t channel, PassThruMsgArray, uint32_t*,
                                        uint32_t, uint32_t flags) {
        return device.Answer(Format("WriteEx(0x%X,0x%X)", channel, flags));
    }
    friend uint32_t PassThruStartPeriodicMsg(TestDevice& device, uint32_t channel, const PassThruMsg*,
                                             uint32_t* id, uint32_t) {
        return device.Handing(Format("StartPeriodic(0x%X)", channel), id);
    }
    friend uint32_t PassThruStopPeriodicMsg(TestDevice& device, uint32_t channel, uint32_t id) {
        return device.Answer(Format("StopPeriodic(0x%X,0x%X)", channel, id));
    }
    friend uint32_t PassThruStartMsgFilter(TestDevice& device, uint32_t channel, uint32_t type,
                                           const PassThruMsg*, const PassThruMsg*, const PassThruMsg*,
                                           uint32_t* id) {
        return device.Handing(Format("StartFilter(0x%X,%u)", channel, type), id);
    }
    friend uint32_t PassThruStopMsgFilter(TestDevice& device, uint32_t channel, uint32_t id) {
        return device.Answer(Format("StopFilter(0x%X,0x%X)", channel, id));
    }
    friend uint32_t PassThruSetProgrammingVoltage(TestDevice& device, uint32_t id, uint32_t pin,
                                                  uint32_t voltage) {
        return device.Answer(Format("Voltage(0x%X,%u,%u)", id, pin, voltage));
    }
    friend uint32_t PassThruReadVersion(TestDevice& device, uint32_t id, char*, char*, char*) {
        return device.Answer(Format("Version(0x%X)", id));
    }
    friend uint32_t PassThruIoctl(TestDevice& device, uint32_t id, uint32_t ioctlId, void*, void*) {
        return device.Answer(Format("Ioctl(0x%X,0x%X)", id, ioctlId));
    }

    const std::string& GetLastErrorText() const { return lastError_; }
    const PTraceSink& GetTrace() const { return trace_; }

  private:
    void Record(const std::string& call) { script_->calls.push_back(call); }
    // A success leaves lastError_ as it is. An empty text after a successful call can then only
    // come from an earlier clearing, which the last-error test relies on.
    uint32_t Answer(const std::string& call) {
        Record(call);
        if (script_->callStatus != STATUS_NOERROR)
            lastError_ = "Device returned error.";
        return script_->callStatus;
    }
    // Channels, filters and periodic messages share one counter, advanced only on success: a
    // connect followed by a periodic start gives 0x100 and then 0x101. On failure the output keeps
    // its value.
    uint32_t Handing(const std::string& call, uint32_t* out) {
        const uint32_t status = Answer(call);
        if (status == STATUS_NOERROR)
            *out = script_->nextHandle++;
        return status;
    }

    Script* script_;
    PTraceSink trace_;
    std::string lastError_;
    uint32_t deviceId_ = 0;
    bool closed_ = false;
};

using FrontEnd = BasicFrontEnd<TestDevice>;

// The view is copied into a string, since the line need not stay valid after the callback returns.
void CollectLine(void* user, std::string_view line) {
    static_cast<std::vector<std::string>*>(user)->emplace_back(line);
}

// Fixture with a front end whose devices all share one script. Lines that the front end writes
// through its own trace land in frontEndLines, while lines logged through an instance land in
// script.log, so a test can tell the two routes apart.
class FrontEndTest : public ::testing::Test {
  protected:
    FrontEndTest() : frontEnd([this] { return std::make_unique<TestDevice>(&script); }) {
        // Installed before any open with flags 1, the value that the trace test later expects to
        // find in a new instance.
        frontEnd.SetTraceCallback(CollectLine, &frontEndLines, 1);
    }

    // The empty port and 0x3001 show up in the recorded call as "Open(,0x3001,0)".
    uint32_t OpenDevice() {
        uint32_t id = 0;
        EXPECT_EQ(frontEnd.HBXJ2534_PassThruOpen("", &id, 0x3001), STATUS_NOERROR);
        return id;
    }
    uint32_t Connect(uint32_t device) {
        uint32_t channel = 0;
        EXPECT_EQ(frontEnd.HBXJ2534_PassThruConnect(device, 6, 0, 500000, &channel), STATUS_NOERROR);
        return channel;
    }
    std::pair<uint32_t, std::string> LastError() {
        char buffer[80];
        // The fill leaves no zero byte in the buffer, so the string built below ends correctly
        // only if the front end wrote the terminator itself.
        std::memset(buffer, 'x', sizeof buffer);
        const uint32_t status = frontEnd.HBXJ2534_PassThruGetLastError(buffer);
        return {status, std::string(buffer)};
    }

    // Members are destroyed in reverse order. frontEnd must stay last, because its devices still
    // write to script when they are destroyed and its trace points at frontEndLines.
    Script script;
    std::vector<std::string> frontEndLines;
    FrontEnd frontEnd;
};

TEST_F(FrontEndTest, DevicesAndChannelsGetGenericIdsAndDevicesSeeTheirOwnIds) {
    const uint32_t first = OpenDevice();
    const uint32_t second = OpenDevice();
    EXPECT_EQ(first, 0x88000000u);
    EXPECT_EQ(second, 0x88010000u);

    const uint32_t channel = Connect(second);
    // Slot 1 goes into the upper half and entry 1 into the low half: 0x88000000 + 0x10000 + 1.
    // Entry 0 of each slot is the device itself.
    EXPECT_EQ(channel, 0x88010001u);
    EXPECT_EQ(frontEnd.HBXJ2534_PassThruReadMsgs(channel, nullptr, nullptr, 0), STATUS_NOERROR);
    EXPECT_EQ(frontEnd.HBXJ2534_PassThruDisconnect(channel), STATUS_NOERROR);
    // The device hands out 0x101 this time, yet the caller sees the same generic identifier as
    // before, because that one depends on the table entry alone.
    EXPECT_EQ(Connect(second), 0x88010001u);  // the table was trimmed: entry 1 again

    EXPECT_THAT(script.calls,
                ::testing::ElementsAre("Open(,0x3001,0)", "Open(,0x3001,0)", "Connect(0xD001,6)",
                                       "Read(0x100)", "Disconnect(0x100)", "Connect(0xD001,6)"));
    // The ENTER and EXIT lines go through the device instance.
    EXPECT_THAT(script.log,
                ::testing::Contains("********** ENTER HBXJ2534LIB - HBXJ2534_PassThruReadMsgs()"));
    EXPECT_THAT(
        script.log,
        ::testing::Contains("********** EXIT HBXJ2534LIB - HBXJ2534_PassThruDisconnect() ReturnStatus = 0 "
                            "[STATUS_NOERROR]"));
}

// A failed open leaves no slot and no last-used device, so the description has to be kept outside
// the instance that produced it for the later query to return it.
TEST_F(FrontEndTest, FailedOpenLeavesTheInstanceDescription) {
    script.openStatus = ERR_DEVICE_NOT_CONNECTED;
    uint32_t id = 0x5555;
    EXPECT_EQ(frontEnd.HBXJ2534_PassThruOpen("", &id, 0x3001), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(id, 0x5555u);
    EXPECT_EQ(frontEnd.GetRegistry().SlotCount(), 0u);
    EXPECT_EQ(frontEnd.GetRegistry().LastUsedSlot(), -1);
    EXPECT_EQ(LastError(), std::make_pair(uint32_t{STATUS_NOERROR},
                                          std::string("Failed to open data port and discover device.")));
}

// A device that opened its side is closed on it again when no slot is left for it.
TEST_F(FrontEndTest, FullRegistryClosesTheOpenedDeviceBeforeRefusing) {
    for (uint32_t i = 0; i < kMaxDeviceSlots; ++i) OpenDevice();
    // Drops the opens that filled the registry, so that the list below holds only the refused
    // attempt.
    script.calls.clear();
    uint32_t id = 0x5555;
    EXPECT_EQ(frontEnd.HBXJ2534_PassThruOpen("", &id, 0x3001), ERR_EXCEEDED_LIMIT);
    EXPECT_EQ(id, 0x5555u);
    // The refused device did open and took the latest identifier. nextDeviceId has already moved
    // past it, hence the - 1.
    const std::string refusedClose = Format("Close(0x%X)", script.nextDeviceId - 1);
    EXPECT_THAT(script.calls, ::testing::ElementsAre("Open(,0x3001,0)", refusedClose));
    EXPECT_FALSE(script.destroyedWithoutClose);
    EXPECT_EQ(LastError().second, "Could not allocate device instance!");
    // DeviceGenericId(i) rebuilds the identifier from the slot number, so the loop that filled the
    // registry did not have to keep them.
    for (uint32_t i = 0; i < kMaxDeviceSlots; ++i) frontEnd.HBXJ2534_PassThruClose(DeviceGenericId(i));
}

TEST_F(FrontEndTest, LongDescriptionIsCutTo79Bytes) {
    script.openStatus = ERR_FAILED;
    // 100 characters against a buffer of 80: 79 are kept and the last byte is the terminator.
    script.openError = std::string(100, 'd');
    uint32_t id = 0;
    EXPECT_EQ(frontEnd.HBXJ2534_PassThruOpen("tcp://127.0.0.1", &id, 0x3001), ERR_FAILED);
    EXPECT_EQ(script.calls.front(), "Open(tcp://127.0.0.1,0x3001,0)");
    EXPECT_EQ(LastError().second, std::string(79, 'd'));
}

// Each refusal is answered by the front end: no device call, the wrapper's status, its last-error text.
TEST_F(FrontEndTest, InvalidGenericIdsNeverReachTheDevice) {
    const uint32_t device = OpenDevice();
    const uint32_t channel = Connect(device);
    uint32_t filter = 0;
    ASSERT_EQ(frontEnd.HBXJ2534_PassThruStartMsgFilter(channel, 1, nullptr, nullptr, nullptr, &filter), 0u);
    // Taken after the setup, which used entries 0 (device), 1 (channel) and 2 (filter) of slot 0.
    // From here on the count must not move.
    const size_t callsBefore = script.calls.size();

    struct Case {
        const char* what;
        std::function<uint32_t()> call;
        uint32_t status;
        const char* text;
    };
    uint32_t out = 0;
    // The cases cover a missing tag, an unknown slot, an entry past the table and an entry of the
    // wrong kind. For example, filter + 0x10000 is 0x88010002, which names slot 1 where no device
    // is open. The texts differ too: the ioctl on 0x88050000 finds no slot, while 0x88000007 finds
    // slot 0 but no allocated entry, and only the latter says "unallocated".
    const Case cases[] = {
        {"close of a channel", [&] { return frontEnd.HBXJ2534_PassThruClose(channel); },
         ERR_INVALID_DEVICE_ID, "Invalid/unallocated DeviceID!"},
        {"close of an unknown id", [&] { return frontEnd.HBXJ2534_PassThruClose(0x12345678); },
         ERR_INVALID_DEVICE_ID, "Invalid DeviceID!"},
        {"connect without the tag",
         [&] { return frontEnd.HBXJ2534_PassThruConnect(0x87000000, 6, 0, 0, &out); }, ERR_INVALID_DEVICE_ID,
         "Invalid DeviceID!"},
        {"connect beyond the table",
         [&] { return frontEnd.HBXJ2534_PassThruConnect(0x88000009, 6, 0, 0, &out); }, ERR_INVALID_DEVICE_ID,
         "Invalid DeviceID!"},
        {"read on the device id",
         [&] { return frontEnd.HBXJ2534_PassThruReadMsgs(device, nullptr, nullptr, 0); },
         ERR_INVALID_CHANNEL_ID, "Invalid ChannelID!"},
        {"write on a filter id",
         [&] { return frontEnd.HBXJ2534_PassThruWriteMsgsEx(filter, nullptr, nullptr, 0, 0); },
         ERR_INVALID_CHANNEL_ID, "Invalid ChannelID!"},
        {"stop periodic with a filter id",
         [&] { return frontEnd.HBXJ2534_PassThruStopPeriodicMsg(channel, filter); }, ERR_INVALID_MSG_ID,
         "Invalid MsgID!"},
        {"stop filter of another device's slot",
         [&] { return frontEnd.HBXJ2534_PassThruStopMsgFilter(channel, filter + 0x10000); },
         ERR_INVALID_MSG_ID, "Invalid MsgID!"},
        {"voltage on a channel",
         [&] { return frontEnd.HBXJ2534_PassThruSetProgrammingVoltage(channel, 12, 0); },
         ERR_INVALID_DEVICE_ID, "Invalid DeviceID!"},
        {"ioctl on an unknown slot",
         [&] { return frontEnd.HBXJ2534_PassThruIoctl(0x88050000, 3, nullptr, nullptr); },
         ERR_INVALID_CHANNEL_ID, "Invalid Device or Channel ID!"},
        {"ioctl on a free entry",
         [&] { return frontEnd.HBXJ2534_PassThruIoctl(0x88000007, 3, nullptr, nullptr); },
         ERR_INVALID_CHANNEL_ID, "Invalid/unallocated Device or Channel ID!"},
    };
    // The text is fetched right after each call, before the next case can replace it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.status);
        EXPECT_EQ(LastError(), std::make_pair(uint32_t{STATUS_NOERROR}, std::string(c.text)));
    }
    // The last-error queries in the loop count as well: had one been passed on to the device,
    // "GetLastError" would have been added.
    EXPECT_EQ(script.calls.size(), callsBefore);
    EXPECT_THAT(frontEndLines,
                ::testing::Contains("********** ERROR!!!!! HBXJ2534LIB - HBXJ2534_PassThruClose() "
                                    "invalid GenericID of 0x12345678!"));
    // 0x88000002 is the filter's identifier: the entry exists but is not of the periodic kind, so
    // it is refused and reported like an unknown one.
    EXPECT_THAT(frontEndLines,
                ::testing::Contains("********** ERROR!!!!! HBXJ2534LIB - "
                                    "HBXJ2534_PassThruStopPeriodicMsg() invalid message GenericID of "
                                    "0x88000002!"));
}

// The table entry is released even when the device reports a failure. Otherwise an application
// could not get rid of the entry, and repeated failures would fill the table.
TEST_F(FrontEndTest, StopsFreeTheirEntryWhateverTheDeviceAnswers) {
    const uint32_t channel = Connect(OpenDevice());
    uint32_t periodic = 0;
    ASSERT_EQ(frontEnd.HBXJ2534_PassThruStartPeriodicMsg(channel, nullptr, &periodic, 100), 0u);
    EXPECT_EQ(periodic, 0x88000002u);

    script.callStatus = ERR_FAILED;
    EXPECT_EQ(frontEnd.HBXJ2534_PassThruStopPeriodicMsg(channel, periodic), ERR_FAILED);
    // Both identifiers are translated: the channel to 0x100 and the periodic message to 0x101, in
    // the order the device handed them out.
    EXPECT_EQ(script.calls.back(), "StopPeriodic(0x100,0x101)");
    // The same identifier is now refused by the front end, since the failed stop above has already
    // freed its entry.
    EXPECT_EQ(frontEnd.HBXJ2534_PassThruStopPeriodicMsg(channel, periodic), ERR_INVALID_MSG_ID);
}

TEST_F(FrontEndTest, FullIdTableRefusesNewHandlesBeforeTheDevice) {
    const uint32_t device = OpenDevice();
    const uint32_t channel = Connect(device);
    {
        // Fills the table directly, without device calls. The handle has to go at the end of this
        // block: while it is held the device counts as in use, and the front-end calls below need
        // the device themselves.
        auto slot = frontEnd.GetRegistry().LookupGenericID(device);
        while (slot->TableLength() < kMaxIdTableLength) slot->AllocateGenericID(1, kKindFilter);
        // Entry 5 lies inside the table, so freeing it does not shorten the table. The limit goes
        // by length, not by the number of entries in use, and the calls below are still refused.
        slot->FreeGenericID(0x88000005, kKindFilter);  // a free entry inside does not count
    }
    const size_t callsBefore = script.calls.size();
    uint32_t out = 0;
    // The limit is checked before the device is asked. A handle opened on the device first would
    // have no generic identifier through which the caller could close it.
    EXPECT_EQ(frontEnd.HBXJ2534_PassThruConnect(device, 6, 0, 0, &out), ERR_EXCEEDED_LIMIT);
    EXPECT_EQ(frontEnd.HBXJ2534_PassThruStartMsgFilter(channel, 1, nullptr, nullptr, nullptr, &out),
              ERR_EXCEEDED_LIMIT);
    EXPECT_EQ(frontEnd.HBXJ2534_PassThruStartPeriodicMsg(channel, nullptr, &out, 10), ERR_EXCEEDED_LIMIT);
    EXPECT_EQ(script.calls.size(), callsBefore);
    EXPECT_EQ(LastError().second, "Generic ID limit exceeded!");
    EXPECT_THAT(frontEndLines,
                ::testing::Contains("********** ERROR!!!!! HBXJ2534LIB - HBXJ2534_PassThruConnect() "
                                    "generic ID limit exceeded! ReturnStatus = 12 "
                                    "[ERR_EXCEEDED_LIMIT]"));
}

TEST_F(FrontEndTest, LastErrorComesFromTheLastUsedDevice) {
    const uint32_t channel = Connect(OpenDevice());
    script.callStatus = ERR_NOT_SUPPORTED;
    EXPECT_EQ(frontEnd.HBXJ2534_PassThruIoctl(channel, 0x0C, nullptr, nullptr), ERR_NOT_SUPPORTED);
    EXPECT_EQ(LastError().second, "Device returned error.");
    // The query itself was recorded, so this text came from the device instance and not from the
    // front end.
    EXPECT_EQ(script.calls.back(), "GetLastError");

    // The next call clears the device's text before it runs.
    script.callStatus = STATUS_NOERROR;
    EXPECT_EQ(frontEnd.HBXJ2534_PassThruIoctl(channel, 0x08, nullptr, nullptr), STATUS_NOERROR);
    // A successful answer does not touch the device's text, so it is empty only because the front
    // end cleared it before the ioctl.
    EXPECT_EQ(LastError().second, "");

    char* none = nullptr;
    // Even with a front-end text waiting, a null buffer is refused with a status of its own.
    frontEnd.GetRegistry().SetGlobalLastError("Invalid ChannelID!");
    EXPECT_EQ(frontEnd.HBXJ2534_PassThruGetLastError(none), ERR_NULL_PARAMETER);
}

TEST_F(FrontEndTest, UnloadClosesEveryDeviceHighestSlotFirst) {
    OpenDevice();
    OpenDevice();
    OpenDevice();
    // The deadline has passed by the time it is checked, yet all three devices are closed: it
    // limits only the waiting for busy devices. Slots 2, 1 and 0 hold 0xD002, 0xD001 and 0xD000.
    EXPECT_TRUE(frontEnd.CloseAllDevices(std::chrono::steady_clock::now()));
    EXPECT_EQ(frontEnd.GetRegistry().SlotCount(), 0u);
    EXPECT_THAT(script.calls, ::testing::ElementsAre("Open(,0x3001,0)", "Open(,0x3001,0)", "Open(,0x3001,0)",
                                                     "Close(0xD002)", "Close(0xD001)", "Close(0xD000)"));
}

// An application that ends with another thread inside a long call: the unload closes the devices
// that no call uses, waits only until its deadline for the busy one and bars it to later calls.
TEST_F(FrontEndTest, UnloadLeavesADeviceThatACallIsStillInsideAtItsDeadline) {
    OpenDevice();
    const uint32_t busy = OpenDevice();
    OpenDevice();
    // inside tells the main thread that the slot is held, and release ends the simulated call.
    // Without the first, the unload could run before the device is busy and would close it.
    std::atomic<bool> inside{false}, release{false};
    std::thread call([&] {
        // Holding the looked-up slot is what makes the device busy. No device function has to run
        // for that.
        auto slot = frontEnd.GetRegistry().LookupGenericID(busy);
        inside = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!inside) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    // The thread lets go only after release is set further down, so an unload that ignored its
    // deadline would hang here. The bound of 5 seconds leaves room for a slow machine.
    EXPECT_FALSE(frontEnd.CloseAllDevices(start + std::chrono::milliseconds(50)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_THAT(script.calls, ::testing::ElementsAre("Open(,0x3001,0)", "Open(,0x3001,0)", "Open(,0x3001,0)",
                                                     "Close(0xD002)", "Close(0xD000)"));
    // The lookup comes back empty although the other thread still holds the slot: new calls are
    // barred while the old one may finish.
    EXPECT_FALSE(frontEnd.GetRegistry().LookupGenericID(busy));
    release = true;
    call.join();
    // Only the device in slot 1 is left, but the count is 2 because the emptied slot 0 lies below
    // it. Slot 2 at the end is gone.
    EXPECT_EQ(frontEnd.GetRegistry().SlotCount(), 2u);
}

TEST_F(FrontEndTest, TraceCallbackReachesEveryInstance) {
    const uint32_t device = OpenDevice();
    // The lambda returns the sink by value, so the copy stays usable after the slot handle is
    // released.
    auto traceOf = [&] {
        auto slot = frontEnd.GetRegistry().LookupGenericID(device);
        return slot->Instance().GetTrace();
    };
    EXPECT_EQ(traceOf().flags, 1u);  // given to the new instance before its open
    frontEnd.SetTraceCallback(CollectLine, &frontEndLines, 0x20);
    EXPECT_EQ(traceOf().flags, 0x20u);
    frontEnd.SetTraceCallback(nullptr, nullptr, 0);
    // A null callback has to switch off the open instance as well as the front end, or a device
    // would go on calling a sink that the application has withdrawn.
    EXPECT_FALSE(traceOf().Enabled());
    EXPECT_FALSE(frontEnd.GetTrace().Enabled());
}

// Two closes of one DeviceID race with an open on another thread. A close that looked up the first
// device must act on that one only: the device that the open put into the freed slot is destroyed
// only by a close that found it, through its own PassThruClose.
TEST(FrontEndThreads, ASecondCloseOfADeviceIdLeavesTheNextOpenedDeviceAlone) {
    // Guards the deque itself, because the factory adds to it on whichever thread performs the
    // open.
    std::mutex scriptsLock;
    // Each device keeps a pointer to its script. Adding at the end of a deque leaves references to
    // existing elements valid, whereas a growing vector would move them. Declared before frontEnd
    // so that the scripts outlive the devices.
    std::deque<Script> scripts;  // one per device, so that the devices share nothing
    FrontEnd frontEnd([&] {
        std::lock_guard<std::mutex> guard(scriptsLock);
        scripts.emplace_back();
        return std::make_unique<TestDevice>(&scripts.back());
    });
    // The outcome depends on how the threads interleave, so the race is repeated many times.
    for (int cycle = 0; cycle < 200; ++cycle) {
        uint32_t first = 0;
        ASSERT_EQ(frontEnd.HBXJ2534_PassThruOpen("", &first, 0x3001), STATUS_NOERROR);
        std::atomic<int> ready{0};
        // Each thread spins until all three have arrived, so that the two closes and the open
        // start as close together as possible.
        auto together = [&] {
            ++ready;
            while (ready < 3) std::this_thread::yield();
        };
        uint32_t next = 0;
        std::thread closerA([&] {
            together();
            // The status is not checked, since either close may come second. If the opener has
            // already reused the slot, next equals first and the late close may rightly find and
            // close the new device.
            frontEnd.HBXJ2534_PassThruClose(first);
        });
        std::thread closerB([&] {
            together();
            frontEnd.HBXJ2534_PassThruClose(first);
        });
        std::thread opener([&] {
            together();
            EXPECT_EQ(frontEnd.HBXJ2534_PassThruOpen("", &next, 0x3001), STATUS_NOERROR);
        });
        closerA.join();
        closerB.join();
        opener.join();
        // Read only after the join, so next needs no lock. The device may already be gone through
        // a late close, so this status is not checked either.
        frontEnd.HBXJ2534_PassThruClose(next);
        ASSERT_EQ(frontEnd.GetRegistry().SlotCount(), 0u);
    }
    // All threads have been joined and the registry is empty, so the scripts can be read without
    // the lock. Each flag marks one device that was destroyed without its own close.
    int destroyed = 0;
    for (const Script& script : scripts) destroyed += script.destroyedWithoutClose ? 1 : 0;
    EXPECT_EQ(destroyed, 0);
}

}  // namespace
}  // namespace qlq
