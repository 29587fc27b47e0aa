// The exported functions with no device reachable: what an application sees from the front end alone.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "qlq432/j2534.h"

namespace {

// Fetches the last-error text and passes the call's own status back through the pointer. The
// buffer starts full of 'x', so byte 79 is zero only if the callee wrote there, even for a short
// text such as the 17 characters of "Invalid DeviceID!". The returned string ends at the first
// zero byte.
std::string LastError(long* status) {
    char buffer[80];
    std::memset(buffer, 'x', sizeof buffer);
    *status = PassThruGetLastError(buffer);
    EXPECT_EQ(buffer[79], '\0');
    return buffer;
}

// One call that must be refused. The call is held as a function so that it runs inside the
// checking loop, directly before its error text is read.
struct Refusal {
    const char* what;
    std::function<long()> call;
    long status;
    const char* text;
};

// Each refusal is followed by PassThruGetLastError, which answers STATUS_NOERROR with the front end's text.
void ExpectRefusals(const std::vector<Refusal>& cases) {
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        // The text is read straight after the call, since a later call could replace it.
        EXPECT_EQ(c.call(), c.status);
        long status = -1;
        EXPECT_EQ(LastError(&status), c.text);
        EXPECT_EQ(status, STATUS_NOERROR);
    }
}

// No test here opens a device, so even a well-formed identifier such as 0x88000001 names nothing
// and must be refused.
TEST(ExportsWithoutDevice, InvalidHandlesAreRefusedWithTheirText) {
    PASSTHRU_MSG message = {};
    unsigned long count = 1;
    unsigned long id = 0;
    ExpectRefusals({
        {"close", [] { return PassThruClose(0x12345678); }, ERR_INVALID_DEVICE_ID, "Invalid DeviceID!"},
        {"connect", [&] { return PassThruConnect(0x12000000, CAN, 0, 500000, &id); }, ERR_INVALID_DEVICE_ID,
         "Invalid DeviceID!"},
        {"read", [&] { return PassThruReadMsgs(0x88000001, &message, &count, 0); }, ERR_INVALID_CHANNEL_ID,
         "Invalid ChannelID!"},
        {"ioctl", [&] { return PassThruIoctl(0x88000000, READ_VBATT, nullptr, &id); }, ERR_INVALID_CHANNEL_ID,
         "Invalid Device or Channel ID!"},
    });
    EXPECT_EQ(count, 1u);  // a refused read leaves the count as it was
}

// A count that the records would be sized by changes nothing for a handle that does not resolve:
// the handle is refused before anything is allocated for the messages.
TEST(ExportsWithoutDevice, HugeCountsOnAnInvalidChannelAreRefusedForTheChannel) {
    PASSTHRU_MSG message = {};
    const std::pair<const char*, std::function<long(unsigned long*)>> calls[] = {
        {"read", [&](unsigned long* n) { return PassThruReadMsgs(0x88000001, &message, n, 0); }},
        {"read ex",
         [&](unsigned long* n) { return OVJ2534_PassThruReadMsgsEx(0x88000001, &message, n, 0, 0); }},
        {"write", [&](unsigned long* n) { return PassThruWriteMsgs(0x88000001, &message, n, 0); }},
        {"write ex",
         [&](unsigned long* n) { return OVJ2534_PassThruWriteMsgsEx(0x88000001, &message, n, 0, 0); }},
    };
    for (unsigned long huge : {0x7FFFFFFFul, 0x80000000ul, 0xFFFFFFFFul}) {
        for (const auto& [name, call] : calls) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(huge));
            unsigned long count = huge;
            EXPECT_EQ(call(&count), ERR_INVALID_CHANNEL_ID);
            EXPECT_EQ(count, huge);
            long status = -1;
            EXPECT_EQ(LastError(&status), "Invalid ChannelID!");
        }
    }
}

TEST(ExportsWithoutDevice, OpenWithoutNameSearchesAndFailsHonestly) {
    unsigned long id = 0xABCD;
    EXPECT_EQ(PassThruOpen(nullptr, &id), ERR_DEVICE_NOT_CONNECTED);
    // A failed open must not write the identifier, so the marker value survives.
    EXPECT_EQ(id, 0xABCDu);
    long status = -1;
    EXPECT_EQ(LastError(&status), "Failed to open data port and discover device.");
}

TEST(ExportsWithoutDevice, GetLastErrorNeedsABuffer) {
    EXPECT_EQ(PassThruGetLastError(nullptr), ERR_NULL_PARAMETER);
}

#if defined(__LP64__)
// Values that the library's 32-bit interface cannot carry are refused, never cut short: 0x188000000
// would otherwise become the valid-looking 0x88000000.
TEST(ExportsWithoutDevice, ValuesAbove32BitsAreRefused) {
    const unsigned long wide = 0x188000000ul;
    unsigned long id = 0;
    PASSTHRU_MSG message = {};
    unsigned long count = 1;
    ExpectRefusals({
        {"DeviceID", [&] { return PassThruClose(wide); }, ERR_INVALID_DEVICE_ID, "Invalid DeviceID!"},
        {"ProtocolID", [&] { return PassThruConnect(0x88000000, wide, 0, 0, &id); }, ERR_INVALID_PROTOCOL_ID,
         "Invalid ProtocolID!"},
        {"BaudRate", [&] { return PassThruConnect(0x88000000, CAN, 0, wide, &id); }, ERR_INVALID_BAUDRATE,
         "Invalid BaudRate!"},
        {"ChannelID", [&] { return PassThruReadMsgs(wide, &message, &count, 0); }, ERR_INVALID_CHANNEL_ID,
         "Invalid ChannelID!"},
        {"FilterID", [&] { return PassThruStopMsgFilter(0x88000001, wide); }, ERR_INVALID_MSG_ID,
         "Invalid MsgID!"},
        {"Voltage", [&] { return PassThruSetProgrammingVoltage(0x88000000, 12, wide); }, ERR_EXCEEDED_LIMIT,
         "Invalid Voltage!"},
        {"IoctlID", [&] { return PassThruIoctl(0x88000000, wide, nullptr, nullptr); }, ERR_INVALID_IOCTL_ID,
         "Invalid IoctlID!"},
    });

    // The records are converted only for a channel that resolves (the library session test shows
    // the refusal of a message field there); the handle is refused first.
    message.DataSize = wide;
    count = 1;
    EXPECT_EQ(PassThruWriteMsgs(0x88000001, &message, &count, 0), ERR_INVALID_CHANNEL_ID);
    SCONFIG parameter = {DATA_RATE, wide};
    SCONFIG_LIST list = {1, &parameter};
    EXPECT_EQ(PassThruIoctl(0x88000001, SET_CONFIG, &list, nullptr), ERR_INVALID_IOCTL_VALUE);
}
#endif

}  // namespace
