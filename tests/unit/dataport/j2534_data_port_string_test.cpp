#include "dataport/j2534_data_port_string.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "dataport/identifier.h"

namespace qlq {
namespace {

struct ToTransportCase {
    const char* dataPort;
    const char* identifier;  // "": no known form
};

TEST(J2534DataPortString, ApplicationFormToTransportIdentifier) {
    const ToTransportCase cases[] = {
        {"com://COM3", "COM3"},
        {"com://ttyUSB0", "ttyUSB0"},
        {"usb://ABC", "winusb://DevIntGuid_{8e41c0d7-52a9-4f16-9b3e-6d27f0a4c915}&DevInst:[ABC]"},
        {"tcp://10.0.0.5", "tcp://10.0.0.5:1302"},
        // The device's port is added whatever the string holds; the parser reads the last one.
        {"tcp://10.0.0.5:5000", "tcp://10.0.0.5:5000:1302"},
        {"udp://127.0.0.2", "udp://127.0.0.2:1302"},
        {"tcp://[::1]", "tcp://[::1]:1302"},
        {"COM://COM3", ""},
        {"TCP://10.0.0.5", ""},
        {"COM3", ""},
        {"serial", ""},
        {"", ""},
    };
    for (const ToTransportCase& c : cases) {
        SCOPED_TRACE(c.dataPort);
        const std::string identifier = ConvertJ2534DataPortIdentifierToPDataPortIdentifier(c.dataPort);
        EXPECT_EQ(c.identifier, identifier);
        // What comes out is a transport identifier the factory can open.
        PDataPortIdentifier parsed;
        EXPECT_EQ(!identifier.empty(), ParseDataPortIdentifier(identifier, 0, &parsed));
    }
}

struct ToApplicationCase {
    const char* identifier;
    std::optional<std::string> dataPort;
};

TEST(J2534DataPortString, TransportIdentifierToApplicationForm) {
    const ToApplicationCase cases[] = {
        {"COM3", "com://COM3"},
        {"ttyUSB0", "com://ttyUSB0"},
        {"TTYS0", "com://TTYS0"},
        // A name the serial port opens has its application string, whatever its case.
        {"com3", "com://com3"},
        {"cu.usbmodem1", "com://cu.usbmodem1"},
        {"winusb://VID_3A5C&PID_0002&DevIntGuid_{x}&DevInst:[7&1A&0]", "usb://7&1A&0"},
        {"winusb://DevIntGuid_{x}&DevInst:[]", "usb://"},
        // A WinUSB device without a complete instance has no application string, yet is no error.
        {"winusb://VID_3A5C&PID_0002&DevIntGuid_{x}&DevInst:[open", ""},
        {"winusb://VID_3A5C&PID_0002&DevIntGuid_{x}", ""},
        {"tcp://10.0.0.5:1302", "tcp://10.0.0.5:1302"},
        {"udp://[::1]:1302", "udp://[::1]:1302"},
        {"hbxusbhid://VID_3A5C&PID_0001", std::nullopt},
        {"bluetoothsocket://00:11:22:33:44:55", std::nullopt},
        {"", std::nullopt},
    };
    for (const ToApplicationCase& c : cases) {
        SCOPED_TRACE(c.identifier);
        EXPECT_EQ(c.dataPort, ConvertPDataPortIdentifierToJ2534DataPortIdentifier(c.identifier));
    }
}

// An open port's identifier turned into the application's string leads back to the same port.
TEST(J2534DataPortString, ApplicationFormOfAnOpenPortOpensItAgain) {
    for (const char* identifier : {"COM3", "ttyUSB0", "winusb://DevIntGuid_{x}&DevInst:[7&1A&0]"}) {
        SCOPED_TRACE(identifier);
        const std::optional<std::string> dataPort =
            ConvertPDataPortIdentifierToJ2534DataPortIdentifier(identifier);
        ASSERT_TRUE(dataPort.has_value());
        PDataPortIdentifier original;
        PDataPortIdentifier again;
        ASSERT_TRUE(ParseDataPortIdentifier(identifier, 0, &original));
        ASSERT_TRUE(ParseDataPortIdentifier(ConvertJ2534DataPortIdentifierToPDataPortIdentifier(*dataPort), 0,
                                            &again));
        EXPECT_EQ(original.kind, again.kind);
        EXPECT_EQ(original.name, again.name);
        EXPECT_EQ(original.instanceText, again.instanceText);
    }
}

}  // namespace
}  // namespace qlq
