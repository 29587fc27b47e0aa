#pragma once
// The data ports that this process's device instances have open. A device serves one host
// connection, so a second open of a port already open here would take the device from the first
// handle; the open refuses it instead. Ports are compared by their normalised identifier
// (NormalisedDataPortIdentifier, which each transport's row defines).
#include <string>

#include "dataport/transport_table.h"

namespace qlq {

// True for an identifier of one USB device in particular: a WinUSB one with an instance, any HID
// one (instance 0 when it names none).
bool NamesOneUsbDevice(const std::string& identifier);

// Marks a normalised identifier as open in this process; false when it already is. Thread-safe.
bool ClaimDataPort(const std::string& key);
// True while a normalised identifier is claimed in this process.
bool DataPortClaimed(const std::string& key);
// Ends a claim made by ClaimDataPort.
void ReleaseDataPort(const std::string& key);

// ClaimDataPort for an attempt to open a port that may not be there: while another attempt on
// `key` is under way it waits for its end, so that a port some search is only trying is not taken
// for one open here. EndDataPortAttempt ends the attempt, whether the claim is kept or released.
bool ClaimDataPortForAttempt(const std::string& key);
void EndDataPortAttempt(const std::string& key);

}  // namespace qlq
