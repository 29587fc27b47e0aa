#pragma once
// The OBD-II PIDs of mode 01 (and of the freeze frame, mode 02) that a technician reads most, with
// their names, scaling and units as the standard defines them.
#include <cstdint>
#include <string>
#include <vector>

namespace qlq::app {

// "Engine speed" for 0x0C; "PID 0x4A" for one without a name here.
std::string PidName(uint8_t pid);
// The value of `pid` from its data bytes, with its unit ("1601.25 rpm"); the bytes in hex for a PID
// without a decoding here or data too short for it.
std::string PidValue(uint8_t pid, const std::vector<uint8_t>& data);

// The unit PidValue puts after the value ("rpm"); "" for a PID without one or without a decoding here.
std::string PidUnit(uint8_t pid);

// "P0301" for the two bytes 03 01.
std::string DtcText(uint8_t high, uint8_t low);

}  // namespace qlq::app
