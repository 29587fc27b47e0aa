#pragma once
// The devices a fake USB system library presents, from the environment of the test process:
//
//   QLQ_FAKE_USB_DEVICES = DEVICE[;DEVICE...]
//   DEVICE               = VID:PID:INSTANCE:HOST:PORT[:OPTION,...]   (IDs in hex)
//   OPTION               = inonly      the bulk interface has no OUT endpoint
//                          hid         a HID device (hidapi / hid.dll), else a bulk device
//                          outreport64 a HID device whose output report length is 64
//                          flood       a HID device that always has an input report ready
//   QLQ_FAKE_USB_UNPLUGGED = FILE      while FILE exists, every device is gone
//   QLQ_FAKE_USB_FAULT = FILE          when FILE exists, the next transfer of its direction takes
//                                      the fault it names and removes it: "in-io", "out-io" (a
//                                      transfer error on a device that stays: LIBUSB_ERROR_IO,
//                                      ERROR_GEN_FAILURE), "in-stall" (libusb: the IN endpoint
//                                      halts until cleared; WinUSB: ERROR_GEN_FAILURE once, as
//                                      AUTO_CLEAR_STALL clears it)
//
// A device whose simulator ends has vanished: its transfer fails as an unplugged one's first
// transfer may (an I/O error) and it is no longer listed.
//
// Each device carries its byte stream to HOST:PORT over TCP (a q4sim), connected at open. HOST
// "@ADDRESS@" stands for the address in QLQ_Q4SIM_ADDRESS.
#include <cstdint>
#include <string>
#include <vector>

namespace qlq::fake {

struct FakeUsbDevice {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string instance;
    std::string host;
    uint16_t port = 0;
    bool inOnly = false;
    bool hid = false;
    bool outReport64 = false;
    bool flood = false;
};

// The configured devices of one kind (hid or bulk), in the order given.
std::vector<FakeUsbDevice> ConfiguredDevices(bool hid);

// True while the unplug file exists.
bool Unplugged();

// The fault of the fault file when it is one of `direction` ("in-" or "out-"), which this call then
// removes; empty when there is none.
std::string TakeInjectedFault(const char* direction);

}  // namespace qlq::fake
