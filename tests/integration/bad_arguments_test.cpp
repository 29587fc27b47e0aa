// Every export with every bad argument, as a table: NULL for each pointer, an unknown handle, the
// handle of a closed device or channel, counts of 0 and huge, a DataSize past the record, unknown
// protocol and IOCTL IDs. Each row gives the status and the last-error text the call must leave.
// Runs against the Linux library (a q4sim of its own) and, built for Windows, against the DLL under
// Wine (the simulator's address in QLQ_Q4SIM_ADDRESS, set by scripts/wine-e2e).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/passthru_library.h"
#include "qlq432/j2534.h"
#include "qlq432/j2534_vendor.h"
#ifndef _WIN32
#include "support/q4sim_process.h"
#endif

namespace qlq {
namespace {

#ifdef _WIN32
const char* const kLibrary = QLQ432_LIBRARY_NAME;
#else
const char* const kLibrary = QLQ432_LIBRARY_PATH;
#endif

// Stands in for device, channel, message and filter IDs alike. The rows hold only while the
// library gives this number to none of them.
constexpr unsigned long kUnknownId = 0x12345678;
// Used only on an unknown handle: the helpers own far fewer messages than this, so the handle has
// to be refused before the count is used.
constexpr unsigned long kHugeCount = 0xFFFFFFFF;
// Only the top bit of 32 is set, so the count turns negative wherever it is held as a signed
// 32-bit number. On an open channel the table expects success with nothing written.
constexpr unsigned long kSignedHugeCount = 0x80000000;
// Texts are compared in full, so the wording and the final full stop are part of what is tested.
constexpr const char* kNullText = "NULL parameter passed to API.";

// The open handles of the table's session, and the handles of a device (and its channel) that
// was opened and closed again.
struct Handles {
    // 0 means not opened yet; TearDownTestSuite relies on it to know whether there is a device to
    // close.
    unsigned long device = 0;
    unsigned long channel = 0;
    unsigned long closedDevice = 0;
    unsigned long closedChannel = 0;
};

// One bad call and what it must leave behind. The call receives the API and the handles as
// arguments because the table is built before the library is loaded or a device opened; a row that
// captured a handle value would hold 0.
struct Row {
    const char* name;
    std::function<long(const PassThruFunctions&, const Handles&)> call;
    long status;
    const char* text;  // the last-error text afterwards; nullptr: not checked
};

// The first four data bytes of a J2534 CAN message are the CAN ID, high byte first: 00 00 07 E0 is
// ID 0x7E0. The default size of 8 is therefore the ID and four payload bytes, all 0.
PASSTHRU_MSG CanMessage(unsigned long dataSize = 8) {
    PASSTHRU_MSG msg;
    std::memset(&msg, 0, sizeof msg);
    msg.ProtocolID = CAN;
    // Only the field changes, never the storage. Data holds 4128 bytes in J2534 04.04, so the row
    // with 4129 is the smallest size that lies past the record.
    msg.DataSize = dataSize;
    msg.Data[2] = 0x07;
    msg.Data[3] = 0xE0;
    return msg;
}

// Calls WriteMsgs with one message of `dataSize` and the count `count`; fails the row when the device
// side refused the call and still reports a message written (a refused handle leaves the count alone).
long Write(const PassThruFunctions& api, unsigned long channel, unsigned long count,
           unsigned long dataSize = 8) {
    // There is one message whatever `count` says, so on an open channel the rows with a larger
    // count need the library to stop before it reads a second one.
    PASSTHRU_MSG msg = CanMessage(dataSize);
    unsigned long n = count;
    const long status = api.PassThruWriteMsgs(channel, &msg, &n, 0);
    // On success the count is checked as well: a count of 0x80000000 returns STATUS_NOERROR and
    // must come back as 0. A refused channel would still show the caller's count here and fail the
    // row wrongly.
    if (status != ERR_INVALID_CHANNEL_ID) {
        EXPECT_EQ(n, 0u) << "messages reported written";
    }
    return status;
}

// A refused read leaves *pNumMsgs as the caller set it (the handle check comes before the count is
// taken), so only the status and text are checked.
long Read(const PassThruFunctions& api, unsigned long channel, unsigned long count) {
    // Room for four messages. The rows call this on unknown or closed channels only, so nothing
    // should be stored; a row that reads an open channel must keep its count within 4.
    PASSTHRU_MSG msgs[4];
    unsigned long n = count;
    return api.PassThruReadMsgs(channel, msgs, &n, 0);
}

// Builds the rows on the first call and returns the same vector afterwards. As a function it can
// be used during static initialization, when the tests are registered, without depending on the
// order in which globals are set up. A row's position is its test parameter.
const std::vector<Row>& Table() {
    using A = const PassThruFunctions&;
    using H = const Handles&;
    // Static, because the lambdas run long after this function has returned and can name static
    // variables without capturing them. The rows share these objects, so a row must not count on
    // what an earlier one left in them.
    static PASSTHRU_MSG msg = CanMessage();
    static PASSTHRU_MSG msg2 = CanMessage();
    static PASSTHRU_MSG msg3 = CanMessage();
    // Takes whatever channel, filter or message ID a call might store; no row reads it back.
    static unsigned long id = 0;
    // J2534 has the caller supply at least 80 bytes for each version string.
    static char text[80], text2[80], text3[80];
    static unsigned long voltage = 0;
    static const std::vector<Row> rows = {
        {"Open pDeviceID NULL", [](A a, H) { return a.PassThruOpen(nullptr, nullptr); }, ERR_NULL_PARAMETER,
         kNullText},
        {"Close unknown", [](A a, H) { return a.PassThruClose(kUnknownId); }, ERR_INVALID_DEVICE_ID,
         "Invalid DeviceID!"},
        {"Close closed device", [](A a, H h) { return a.PassThruClose(h.closedDevice); },
         ERR_INVALID_DEVICE_ID, "Invalid DeviceID!"},
        {"Close a channel", [](A a, H h) { return a.PassThruClose(h.channel); }, ERR_INVALID_DEVICE_ID,
         "Invalid/unallocated DeviceID!"},
        {"Connect unknown", [](A a, H) { return a.PassThruConnect(kUnknownId, CAN, 0, 500000, &id); },
         ERR_INVALID_DEVICE_ID, "Invalid DeviceID!"},
        {"Connect closed device",
         [](A a, H h) { return a.PassThruConnect(h.closedDevice, CAN, 0, 500000, &id); },
         ERR_INVALID_DEVICE_ID, "Invalid DeviceID!"},
        {"Connect pChannelID NULL",
         [](A a, H h) { return a.PassThruConnect(h.device, CAN, 0, 500000, nullptr); }, ERR_NULL_PARAMETER,
         kNullText},
        {"Connect unknown protocol",
         [](A a, H h) { return a.PassThruConnect(h.device, 0x9999, 0, 500000, &id); },
         ERR_INVALID_PROTOCOL_ID, "Device returned error 3."},
        {"Disconnect unknown", [](A a, H) { return a.PassThruDisconnect(kUnknownId); },
         ERR_INVALID_CHANNEL_ID, "Invalid ChannelID!"},
        {"Disconnect closed channel", [](A a, H h) { return a.PassThruDisconnect(h.closedChannel); },
         ERR_INVALID_CHANNEL_ID, "Invalid ChannelID!"},
        {"ReadMsgs unknown", [](A a, H) { return Read(a, kUnknownId, 1); }, ERR_INVALID_CHANNEL_ID,
         "Invalid ChannelID!"},
        {"ReadMsgs closed channel", [](A a, H h) { return Read(a, h.closedChannel, 1); },
         ERR_INVALID_CHANNEL_ID, "Invalid ChannelID!"},
        {"ReadMsgs pNumMsgs NULL", [](A a, H h) { return a.PassThruReadMsgs(h.channel, &msg, nullptr, 0); },
         ERR_NULL_PARAMETER, kNullText},
        {"ReadMsgs pMsg NULL",
         [](A a, H h) {
             // A count of 1 leaves the message pointer as the only bad argument; with 0 the call
             // could end early without looking at it.
             unsigned long n = 1;
             return a.PassThruReadMsgs(h.channel, nullptr, &n, 0);
         },
         ERR_NULL_PARAMETER, kNullText},
        {"ReadMsgs huge count on unknown", [](A a, H) { return Read(a, kUnknownId, kHugeCount); },
         ERR_INVALID_CHANNEL_ID, "Invalid ChannelID!"},
        {"ReadMsgsEx unknown",
         [](A a, H) {
             unsigned long n = 1;
             return a.OVJ2534_PassThruReadMsgsEx(kUnknownId, &msg, &n, 0, 0);
         },
         ERR_INVALID_CHANNEL_ID, "Invalid ChannelID!"},
        {"WriteMsgs unknown", [](A a, H) { return Write(a, kUnknownId, 1); }, ERR_INVALID_CHANNEL_ID,
         "Invalid ChannelID!"},
        {"WriteMsgs closed channel", [](A a, H h) { return Write(a, h.closedChannel, 1); },
         ERR_INVALID_CHANNEL_ID, "Invalid ChannelID!"},
        {"WriteMsgs pNumMsgs NULL", [](A a, H h) { return a.PassThruWriteMsgs(h.channel, &msg, nullptr, 0); },
         ERR_NULL_PARAMETER, kNullText},
        {"WriteMsgs pMsg NULL",
         [](A a, H h) {
             unsigned long n = 1;
             return a.PassThruWriteMsgs(h.channel, nullptr, &n, 0);
         },
         ERR_NULL_PARAMETER, kNullText},
        {"WriteMsgs NumMsgs 0", [](A a, H h) { return Write(a, h.channel, 0); }, STATUS_NOERROR, nullptr},
        {"WriteMsgs NumMsgs 0x80000000", [](A a, H h) { return Write(a, h.channel, kSignedHugeCount); },
         STATUS_NOERROR, nullptr},
        {"WriteMsgs huge count on unknown", [](A a, H) { return Write(a, kUnknownId, kHugeCount); },
         ERR_INVALID_CHANNEL_ID, "Invalid ChannelID!"},
        {"WriteMsgs DataSize past the record", [](A a, H h) { return Write(a, h.channel, 1, 4129); },
         ERR_FAILED, "Failed writing to memory buffer."},
        {"WriteMsgs DataSize huge", [](A a, H h) { return Write(a, h.channel, 1, 0xFFFFFFFF); }, ERR_FAILED,
         "Failed writing to memory buffer."},
        {"WriteMsgsEx unknown",
         [](A a, H) {
             unsigned long n = 1;
             return a.OVJ2534_PassThruWriteMsgsEx(kUnknownId, &msg, &n, 0, 0);
         },
         ERR_INVALID_CHANNEL_ID, "Invalid ChannelID!"},
        {"StartPeriodicMsg unknown",
         [](A a, H) { return a.PassThruStartPeriodicMsg(kUnknownId, &msg, &id, 100); },
         ERR_INVALID_CHANNEL_ID, "Invalid ChannelID!"},
        {"StartPeriodicMsg pMsg NULL",
         [](A a, H h) { return a.PassThruStartPeriodicMsg(h.channel, nullptr, &id, 100); },
         ERR_NULL_PARAMETER, kNullText},
        {"StartPeriodicMsg pMsgID NULL",
         [](A a, H h) { return a.PassThruStartPeriodicMsg(h.channel, &msg, nullptr, 100); },
         ERR_NULL_PARAMETER, kNullText},
        {"StopPeriodicMsg unknown channel", [](A a, H) { return a.PassThruStopPeriodicMsg(kUnknownId, 1); },
         ERR_INVALID_CHANNEL_ID, "Invalid ChannelID!"},
        {"StopPeriodicMsg unknown message",
         [](A a, H h) { return a.PassThruStopPeriodicMsg(h.channel, kUnknownId); }, ERR_INVALID_MSG_ID,
         "Invalid MsgID!"},
        {"StartMsgFilter unknown",
         [](A a, H) { return a.PassThruStartMsgFilter(kUnknownId, PASS_FILTER, &msg, &msg2, nullptr, &id); },
         ERR_INVALID_CHANNEL_ID, "Invalid ChannelID!"},
        {"StartMsgFilter pMaskMsg NULL",
         [](A a, H h) {
             // The filter rows set one pointer to NULL at a time and keep the others valid, so
             // that a check missing for one pointer cannot hide behind the check of another.
             return a.PassThruStartMsgFilter(h.channel, PASS_FILTER, nullptr, &msg2, nullptr, &id);
         },
         ERR_NULL_PARAMETER, kNullText},
        {"StartMsgFilter pPatternMsg NULL",
         [](A a, H h) {
             return a.PassThruStartMsgFilter(h.channel, PASS_FILTER, &msg, nullptr, nullptr, &id);
         },
         ERR_NULL_PARAMETER, kNullText},
        {"StartMsgFilter flow control NULL",
         [](A a, H h) {
             // A flow control filter needs its third message, while a pass filter must not have
             // one: the next row passes it and gets the same status with the "non-NULL" text.
             return a.PassThruStartMsgFilter(h.channel, FLOW_CONTROL_FILTER, &msg, &msg2, nullptr, &id);
         },
         ERR_NULL_PARAMETER, kNullText},
        {"StartMsgFilter flow control on a pass filter",
         [](A a, H h) { return a.PassThruStartMsgFilter(h.channel, PASS_FILTER, &msg, &msg2, &msg3, &id); },
         ERR_NULL_PARAMETER, "non-NULL parameter passed to API."},
        {"StartMsgFilter pFilterID NULL",
         [](A a, H h) {
             return a.PassThruStartMsgFilter(h.channel, PASS_FILTER, &msg, &msg2, nullptr, nullptr);
         },
         ERR_NULL_PARAMETER, kNullText},
        {"StopMsgFilter unknown channel", [](A a, H) { return a.PassThruStopMsgFilter(kUnknownId, 1); },
         ERR_INVALID_CHANNEL_ID, "Invalid ChannelID!"},
        {"StopMsgFilter unknown filter",
         [](A a, H h) { return a.PassThruStopMsgFilter(h.channel, kUnknownId); }, ERR_INVALID_MSG_ID,
         "Invalid MsgID!"},
        {"SetProgrammingVoltage unknown",
         [](A a, H) { return a.PassThruSetProgrammingVoltage(kUnknownId, 15, 5000); }, ERR_INVALID_DEVICE_ID,
         "Invalid DeviceID!"},
        {"ReadVersion unknown", [](A a, H) { return a.PassThruReadVersion(kUnknownId, text, text2, text3); },
         ERR_INVALID_DEVICE_ID, "Invalid DeviceID!"},
        {"ReadVersion closed device",
         [](A a, H h) { return a.PassThruReadVersion(h.closedDevice, text, text2, text3); },
         ERR_INVALID_DEVICE_ID, "Invalid DeviceID!"},
        {"ReadVersion firmware NULL",
         [](A a, H h) { return a.PassThruReadVersion(h.device, nullptr, text2, text3); }, ERR_NULL_PARAMETER,
         kNullText},
        {"ReadVersion dll NULL",
         [](A a, H h) { return a.PassThruReadVersion(h.device, text, nullptr, text3); }, ERR_NULL_PARAMETER,
         kNullText},
        {"ReadVersion api NULL",
         [](A a, H h) { return a.PassThruReadVersion(h.device, text, text2, nullptr); }, ERR_NULL_PARAMETER,
         kNullText},
        // Without a buffer the call refuses and changes nothing: the last failure's text stays readable.
        {"GetLastError without buffer keeps the text",
         [](A a, H h) {
             // Provokes a failure with a known text first; its own status is not looked at. The
             // test then reads the text back, which shows that the refused call did not replace it
             // with the NULL parameter text.
             a.PassThruConnect(h.device, 0x9999, 0, 500000, &id);
             return a.PassThruGetLastError(nullptr);
         },
         ERR_NULL_PARAMETER, "Device returned error 3."},
        {"Ioctl unknown handle",
         [](A a, H) { return a.PassThruIoctl(kUnknownId, READ_VBATT, nullptr, &voltage); },
         ERR_INVALID_CHANNEL_ID, "Invalid Device or Channel ID!"},
        {"Ioctl closed device",
         [](A a, H h) { return a.PassThruIoctl(h.closedDevice, READ_VBATT, nullptr, &voltage); },
         ERR_INVALID_CHANNEL_ID, "Invalid Device or Channel ID!"},
        {"Ioctl READ_VBATT pOutput NULL",
         [](A a, H h) { return a.PassThruIoctl(h.device, READ_VBATT, nullptr, nullptr); }, ERR_NULL_PARAMETER,
         kNullText},
        {"Ioctl GET_CONFIG pInput NULL",
         [](A a, H h) { return a.PassThruIoctl(h.channel, GET_CONFIG, nullptr, nullptr); },
         ERR_NULL_PARAMETER, kNullText},
        {"Ioctl unknown ID 0x06", [](A a, H h) { return a.PassThruIoctl(h.channel, 0x06, nullptr, nullptr); },
         ERR_INVALID_IOCTL_ID, "Unknown IOCTL."},
        {"Ioctl unknown vendor ID",
         [](A a, H h) {
             // One above a known vendor IOCTL. The row has to change if an IOCTL with this number
             // is ever added.
             return a.PassThruIoctl(h.device, OV_IOCTL_ENABLE_PROTOCOL_WAVEFORM_ANALYSIS + 1, nullptr,
                                    nullptr);
         },
         ERR_INVALID_IOCTL_ID, "Unknown IOCTL."},
    };
    return rows;
}

// Runs one test per table row, with the row's index as parameter. All rows share one loaded
// library and one open device and channel, set up once for the suite, so a row must not close
// either: the rows after it would fail on a dead handle.
class BadArguments : public ::testing::TestWithParam<size_t> {
  protected:
    static void SetUpTestSuite() {
        std::string error;
        // The raw static pointer takes over ownership; TearDownTestSuite deletes it.
        library_ = PassThruLibrary::Load(kLibrary, &error).release();
        // A failed ASSERT returns from this function at once, so the steps after it are skipped
        // and their handles stay 0.
        ASSERT_NE(library_, nullptr) << error;
#ifdef _WIN32
        const char* address = std::getenv("QLQ_Q4SIM_ADDRESS");
        // Also keeps a null pointer from reaching the std::string below.
        ASSERT_NE(address, nullptr) << "run under scripts/wine-e2e";
        const std::string host = address;
#else
        sim_ = new Q4SimProcess;
        ASSERT_TRUE(sim_->Start({"--no-bus-timing"}));
        const std::string host = sim_->address();
#endif
        const std::string tcp = "tcp://" + host;
        const std::string udp = "udp://" + host;
        const PassThruFunctions& api = library_->api();
        // PassThruOpen takes a non-const char* for the name, hence the cast.
        ASSERT_EQ(STATUS_NOERROR, api.PassThruOpen(const_cast<char*>(tcp.c_str()), &handles_.device));
        ASSERT_EQ(STATUS_NOERROR, api.PassThruConnect(handles_.device, CAN, 0, 500000, &handles_.channel));
        // Opened while the first device is still open, so these handles cannot have the same
        // numbers as the live ones. Closing this device before opening the first would let a
        // number be given out again, and the closed-handle rows could then hit the live device.
        ASSERT_EQ(STATUS_NOERROR, api.PassThruOpen(const_cast<char*>(udp.c_str()), &handles_.closedDevice));
        ASSERT_EQ(STATUS_NOERROR,
                  api.PassThruConnect(handles_.closedDevice, CAN, 0, 500000, &handles_.closedChannel));
        // The channel is not disconnected on its own: closing its device has to invalidate it too,
        // which the closed-channel rows depend on.
        ASSERT_EQ(STATUS_NOERROR, api.PassThruClose(handles_.closedDevice));
    }
    static void TearDownTestSuite() {
        // Set-up may have stopped early, with no library or no device. The device is closed before
        // the library is deleted and, on Linux, while the simulator still runs.
        if (library_ != nullptr && handles_.device != 0)
            library_->api().PassThruClose(handles_.device);
        delete library_;
        library_ = nullptr;
#ifndef _WIN32
        delete sim_;
        sim_ = nullptr;
#endif
    }

    static PassThruLibrary* library_;
    static Handles handles_;
#ifndef _WIN32
    static Q4SimProcess* sim_;
#endif
};

PassThruLibrary* BadArguments::library_ = nullptr;
Handles BadArguments::handles_;
#ifndef _WIN32
Q4SimProcess* BadArguments::sim_ = nullptr;
#endif

// Makes the row's call and then asks for the last error with no other library call in between,
// since a further call could replace the text.
TEST_P(BadArguments, GiveTheirStatusAndText) {
    const Row& row = Table()[GetParam()];
    const PassThruFunctions& api = library_->api();
    EXPECT_EQ(row.status, row.call(api, handles_)) << row.name;
    // Rows that expect success have no text to compare.
    if (row.text != nullptr) {
        char text[80];
        // 0x55 is the letter U. Without the fill, a call that reports success but writes nothing
        // could pass on text an earlier row left in the same stack memory.
        std::memset(text, 0x55, sizeof text);
        EXPECT_EQ(STATUS_NOERROR, api.PassThruGetLastError(text)) << row.name;
        EXPECT_STREQ(row.text, text) << row.name;
    }
}

// Evaluated during static initialization, before any set-up, which is why the table may not need
// the library or open handles. A new row becomes a test without any change here.
INSTANTIATE_TEST_SUITE_P(Table, BadArguments, ::testing::Range<size_t>(0, Table().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string name = Table()[info.param].name;
                             // GoogleTest allows only letters, digits and underscores in a test
                             // name: "Ioctl unknown ID 0x06" becomes "Ioctl_unknown_ID_0x06".
                             // Names must also be unique, so two rows may not differ in
                             // punctuation or spaces alone.
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

}  // namespace
}  // namespace qlq
