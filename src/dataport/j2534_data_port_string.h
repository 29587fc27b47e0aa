#pragma once
// The data port strings an application passes to PassThruOpen, and the transport identifiers
// (identifier.h) they stand for:
//
//   com://<port>                the serial port <port> ("com://COM3", "com://ttyUSB0")
//   usb://<instance>            the family's WinUSB device with that instance
//   tcp://<host>, udp://<host>  the device's socket port on <host>
//
// Schemes are compared case-sensitively.
#include <optional>
#include <string>

namespace qlq {

// The port every socket device listens on; the application's string does not name it.
constexpr unsigned kSocketDevicePort = 1302;

// The transport identifier of an application's string; "" when the string has no known form.
std::string ConvertJ2534DataPortIdentifierToPDataPortIdentifier(const std::string& dataPort);

// The application's string for an open port's identifier. Nothing when the identifier is of a
// transport an application cannot name (USB HID, Bluetooth, an unknown form); "" when it is a
// WinUSB identifier without a complete instance.
std::optional<std::string> ConvertPDataPortIdentifierToJ2534DataPortIdentifier(const std::string& identifier);

}  // namespace qlq
