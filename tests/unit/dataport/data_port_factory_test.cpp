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

TEST_F(DataPortFactory, TransportsOfOtherBuildsAreRecognisedButDoNotOpen) {
    struct Case {
        const char* text;
        uint32_t flags;
        const char* transport;
    };
    const Case cases[] = {
        {"hbxusbhid://VID_3A5C&PID_0002", 0, "HBX-USB-HID"},
        {"winusb://DevIntGuid_{8e41c0d7-52a9-4f16-9b3e-6d27f0a4c915}&DevInst:[7&1A2B3C&0&0001]", 0, "WinUSB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        lines_.clear();
        EXPECT_EQ(CreateDataPort(c.text, c.flags), nullptr);
        ASSERT_EQ(lines_.size(), 1u);
        EXPECT_EQ(lines_[0].rfind(std::string(c.transport) + ": data port transport is not available", 0),
                  0u);
    }
}

}  // namespace
}  // namespace qlq
