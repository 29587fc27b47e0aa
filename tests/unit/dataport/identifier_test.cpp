/*
 * Checks how ParseDataPortIdentifier splits the text that names a port into its kind and details.
 * A table gives each input with its flags and the expected fields, and one loop runs all rows. For
 * rejected text only the return value and the kind are compared. A separate test covers the
 * Bluetooth alias when it occurs twice.
 */
#include "dataport/identifier.h"

#include <gtest/gtest.h>

#include "dataport/data_port.h"

namespace qlq {
namespace {

// One input and what must come out of it. Fields that a kind does not use are expected to keep
// their defaults, so a parser that fills in too much fails as well.
struct ParseCase {
    const char* text;
    uint32_t flags;
    PDataPortKind kind;  // Unknown: not recognised
    const char* name;
    const char* host;
    bool ipv6;
    uint16_t port;
    // Signed and wider than 16 bits, so that -1 can stand apart from the IDs 0 to 0xFFFF. Only
    // WinUSB rows expect -1; USB HID text must give both IDs, and the other kinds leave 0.
    int32_t vendorId;
    int32_t productId;
    // The numeric form, as in DevInst_3 of a USB HID text. WinUSB uses instanceText instead, taken
    // from between the brackets: the last ']' closes it, so an inner "&" or "]" belongs to the
    // text, and without a closing bracket it stays empty although the row is still recognised.
    uint32_t instance;
    const char* guid;
    const char* instanceText;
};

constexpr PDataPortKind kNone = PDataPortKind::Unknown;
// The braces are part of the expected value.
constexpr const char* kGuid = "{8e41c0d7-52a9-4f16-9b3e-6d27f0a4c915}";

const ParseCase kCases[] = {
    // Serial: the first three characters in any case; the whole text is the name.
    {"com3", 0, PDataPortKind::Serial, "com3", "", false, 0, 0, 0, 0, "", ""},
    {"COM12", 0, PDataPortKind::Serial, "COM12", "", false, 0, 0, 0, 0, "", ""},
    {"tty.usb", 0, PDataPortKind::Serial, "tty.usb", "", false, 0, 0, 0, 0, "", ""},
    {"cu.serial1", 0, PDataPortKind::Serial, "cu.serial1", "", false, 0, 0, 0, 0, "", ""},
    {"TTYS0", 0, PDataPortKind::Serial, "TTYS0", "", false, 0, 0, 0, 0, "", ""},
    {"co", 0, kNone, "", "", false, 0, 0, 0, 0, "", ""},
    {"", 0, kNone, "", "", false, 0, 0, 0, 0, "", ""},
    // TCP / UDP: port after the last ':', host before it; brackets mark IPv6.
    {"tcp://10.0.0.1:1302", 0, PDataPortKind::Tcp, "", "10.0.0.1", false, 1302, 0, 0, 0, "", ""},
    {"udp://192.168.1.2:5000", 0, PDataPortKind::Udp, "", "192.168.1.2", false, 5000, 0, 0, 0, "", ""},
    {"tcp://localhost:65535", 0, PDataPortKind::Tcp, "", "localhost", false, 65535, 0, 0, 0, "", ""},
    {"tcp://[fe80::1]:1302", 0, PDataPortKind::Tcp, "", "fe80::1", true, 1302, 0, 0, 0, "", ""},
    {"udp://[::1]:7", 0, PDataPortKind::Udp, "", "::1", true, 7, 0, 0, 0, "", ""},
    {"tcp://1302", 0, PDataPortKind::Tcp, "", "", false, 1302, 0, 0, 0, "", ""},
    {"tcp://:1302", 0, PDataPortKind::Tcp, "", "", false, 1302, 0, 0, 0, "", ""},
    {"tcp://10.0.0.5:5000:1302", 0, PDataPortKind::Tcp, "", "10.0.0.5:5000", false, 1302, 0, 0, 0, "", ""},
    {"TCP://10.0.0.1:1302", 0, kNone, "", "", false, 0, 0, 0, 0, "", ""},
    {"tcp://10.0.0.1:65536", 0, kNone, "", "", false, 0, 0, 0, 0, "", ""},
    {"tcp://10.0.0.1:12ab", 0, kNone, "", "", false, 0, 0, 0, 0, "", ""},
    {"tcp://10.0.0.1:", 0, kNone, "", "", false, 0, 0, 0, 0, "", ""},
    {"tcp://[::1]", 0, kNone, "", "", false, 0, 0, 0, 0, "", ""},
    // Bluetooth, and its alias only when asked for.
    {"bluetoothsocket://00:11:22:33:44:55", 0, PDataPortKind::Bluetooth, "00:11:22:33:44:55", "", false, 0, 0,
     0, 0, "", ""},
    {"androidbluetooth://00:11:22:33:44:55", 0, kNone, "", "", false, 0, 0, 0, 0, "", ""},
    {"androidbluetooth://00:11:22:33:44:55", DATAPORT_ANDROID_BLUETOOTH_ALIAS, PDataPortKind::Bluetooth,
     "00:11:22:33:44:55", "", false, 0, 0, 0, 0, "", ""},
    // USB HID: VID in the first field, PID in the second, DevInst in the rest.
    {"hbxusbhid://VID_3A5C&PID_0002", 0, PDataPortKind::UsbHid, "", "", false, 0, 0x3A5C, 0x0002, 0, "", ""},
    {"hbxusbhid://VID_3a5c&PID_F004&DevInst_3", 0, PDataPortKind::UsbHid, "", "", false, 0, 0x3A5C, 0xF004, 3,
     "", ""},
    {"hbxusbhid://PID_0002", 0, kNone, "", "", false, 0, 0, 0, 0, "", ""},
    {"hbxusbhid://VID_3A5C", 0, kNone, "", "", false, 0, 0, 0, 0, "", ""},
    {"hbxusbhid://VID_3A5CX&PID_0002", 0, kNone, "", "", false, 0, 0, 0, 0, "", ""},
    {"hbxusbhid://VID_3A5C&PID_0002&DevInst_x", 0, kNone, "", "", false, 0, 0, 0, 0, "", ""},
    // WinUSB: fields in any order, DevInst:[...] takes the rest; absent IDs are -1 (any).
    {"winusb://VID_3A5C&PID_0002&DevIntGuid_{8e41c0d7-52a9-4f16-9b3e-6d27f0a4c915}", 0, PDataPortKind::WinUsb,
     "", "", false, 0, 0x3A5C, 0x0002, 0, kGuid, ""},
    {"winusb://DevIntGuid_{8e41c0d7-52a9-4f16-9b3e-6d27f0a4c915}&DevInst:[7&1A2B3C&0&0001]", 0,
     PDataPortKind::WinUsb, "", "", false, 0, -1, -1, 0, kGuid, "7&1A2B3C&0&0001"},
    {"winusb://PID_F001&VID_3A5C&DevInst:[USB\\VID_3A5C&PID_F001\\5&2]x]", 0, PDataPortKind::WinUsb, "", "",
     false, 0, 0x3A5C, 0xF001, 0, "", "USB\\VID_3A5C&PID_F001\\5&2]x"},
    {"winusb://VID_3A5C&DevInst:[abc", 0, PDataPortKind::WinUsb, "", "", false, 0, 0x3A5C, -1, 0, "", ""},
    {"winusb://", 0, kNone, "", "", false, 0, 0, 0, 0, "", ""},
    {"winusb://Foo_1&VID_3A5C", 0, kNone, "", "", false, 0, 0, 0, 0, "", ""},
    {"winusb://VID_3A5C&&PID_0002", 0, kNone, "", "", false, 0, 0, 0, 0, "", ""},
    {"winusb://VID_12345", 0, kNone, "", "", false, 0, 0, 0, 0, "", ""},
    {"usb://abc", 0, kNone, "", "", false, 0, 0, 0, 0, "", ""},
};

TEST(DataPortIdentifier, ParsesEveryForm) {
    for (const ParseCase& c : kCases) {
        // Adds the input text to each failure message, since the rows share the same checks.
        SCOPED_TRACE(c.text);
        PDataPortIdentifier id;
        const bool recognised = ParseDataPortIdentifier(c.text, c.flags, &id);
        ASSERT_EQ(recognised, c.kind != kNone);
        // Checked before the skip below, so rejected text must also leave the kind at Unknown.
        EXPECT_EQ(id.kind, c.kind);
        if (!recognised)
            continue;
        EXPECT_EQ(id.name, c.name);
        EXPECT_EQ(id.host, c.host);
        EXPECT_EQ(id.ipv6, c.ipv6);
        EXPECT_EQ(id.port, c.port);
        EXPECT_EQ(id.vendorId, c.vendorId);
        EXPECT_EQ(id.productId, c.productId);
        EXPECT_EQ(id.instance, c.instance);
        EXPECT_EQ(id.interfaceGuid, c.guid);
        EXPECT_EQ(id.instanceText, c.instanceText);
    }
}

TEST(DataPortIdentifier, AliasIsReplacedEverywhereBeforeParsing) {
    PDataPortIdentifier id;
    ASSERT_TRUE(ParseDataPortIdentifier("androidbluetooth://androidbluetooth://",
                                        DATAPORT_ANDROID_BLUETOOTH_ALIAS, &id));
    EXPECT_EQ(id.kind, PDataPortKind::Bluetooth);
    EXPECT_EQ(id.name, "bluetoothsocket://");
}

}  // namespace
}  // namespace qlq
