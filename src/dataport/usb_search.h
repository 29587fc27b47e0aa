#pragma once
// The USB devices the default device search tries, in its order: the WinUSB devices present now,
// then the family's generic WinUSB identifiers, then its USB HID identifiers.
#include <cstdint>
#include <string>
#include <vector>

namespace qlq {

// The device interface class of the family's WinUSB interfaces, with braces.
extern const char kFamilyInterfaceGuid[];

// "winusb://VID_3A5C&PID_0002&DevIntGuid_{...}" and its three siblings.
const std::vector<std::string>& GenericWinUsbIdentifiers();
// "hbxusbhid://VID_3A5C&PID_0001" and its five siblings.
const std::vector<std::string>& HidSearchIdentifiers();

// A device found present, for a listing (j2534 scan).
struct UsbDeviceListing {
    std::string identifier;  // the data port identifier the search opens
    uint32_t vendorId = 0;
    uint32_t productId = 0;
    std::string instance;   // WinUSB: the instance text; HID: the path the system gives
    std::string j2534Port;  // what to pass to PassThruOpen for this device; empty: the default search
};

// Every present device the default search would try, in its order. `problems` receives a sentence
// for each USB system library that could not be loaded.
std::vector<UsbDeviceListing> ListPresentUsbDevices(std::vector<std::string>* problems);

// The USB system libraries that cannot be loaded, by name ("libusb-1.0, hidapi"); "" when all can.
std::string MissingUsbLibraries();

}  // namespace qlq
