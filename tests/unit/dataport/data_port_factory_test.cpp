#include "dataport/data_port_factory.h"

#include <gtest/gtest.h>

#include "log_capture.h"

namespace qlq {
namespace {

using DataPortFactory = DataPortLogTest;

TEST_F(DataPortFactory, UnknownFormsYieldNullWithoutTrace) {
    for (const char* text :
         {"", "TCP://10.0.0.1:1302", "androidbluetooth://00:11:22:33:44:55", "winusb://",
          "winusb://Foo_1&VID_3A5C", "hbxusbhid://PID_0002", "tcp://host:99999", "usb://x"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(CreateDataPort(text, 0), nullptr);
    }
    EXPECT_TRUE(lines_.empty());
}

// The USB identifiers reach their ports with the fields parsed; with no such device present (the
// test has none) the open fails and says so.
TEST_F(DataPortFactory, UsbIdentifiersOpenTheirPortsWithTheParsedFields) {
    struct Case {
        const char* text;
        const char* openLine;
    };
    const Case cases[] = {
        {"hbxusbhid://VID_3A5C&PID_0002&DevInst_3",
         "PDataPortHBXUsbHid::OpenPort() VendorId = 0x3A5C ProductId = 0x0002 Instance = 3"},
        {"winusb://DevIntGuid_{8e41c0d7-52a9-4f16-9b3e-6d27f0a4c915}&DevInst:[7&1A2B3C&0&0001]",
         "PDataPortWinUsb::OpenPort() strDeviceInterfaceGuid = {8e41c0d7-52a9-4f16-9b3e-6d27f0a4c915} "
         "VendorId = "
         "0xFFFFFFFF ProductId = 0xFFFFFFFF strInstance = 7&1A2B3C&0&0001"},
        {"winusb://VID_3A5C&PID_F004",
         "PDataPortWinUsb::OpenPort() strDeviceInterfaceGuid =  VendorId = 0x3A5C "
         "ProductId = 0xF004 strInstance = "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        lines_.clear();
        EXPECT_EQ(CreateDataPort(c.text, 0), nullptr);
        EXPECT_TRUE(Logged(c.openLine));
    }
}

}  // namespace
}  // namespace qlq
