#pragma once
// Argument pieces that several commands share: the optional PORT, the protocol and its baud rate,
// filters, and hex output.
#include <cstdint>
#include <string>
#include <vector>

#include "command_line.h"
#include "j2534_names.h"
#include "qlq432/j2534.h"
#include "session.h"

namespace qlq::app {

struct PortAndWords {
    std::string port;  // "" means the default device search
    std::vector<std::string> words;
};

// PORT is the first positional word when it is a data port string ("" or a text with "://", as
// tcp://ADDRESS); otherwise it is omitted and the default device search is meant.
PortAndWords SplitPort(const std::vector<std::string>& positional);

// The PORT alone: any other positional word is a UsageError.
std::string OnlyPort(const std::vector<std::string>& positional);

// --protocol (required) and --baud (default: the protocol's usual rate).
const ProtocolInfo& ProtocolOption(const Arguments& args);
uint32_t BaudOption(const Arguments& args, const ProtocolInfo& protocol);

// A filter given as MASK:PATTERN (or MASK:PATTERN:FLOWCONTROL for ISO 15765) in hex.
struct FilterSpec {
    std::vector<uint8_t> mask, pattern, flowControl;
};
// --filter, or the default: for CAN and the serial buses a pass filter that lets every message
// through, for ISO 15765 the flow-control filter of the OBD ECU (0x7E8 answered from 0x7E0).
FilterSpec FilterOption(const Arguments& args, const ProtocolInfo& protocol);
// Starts `filter` on `channel`: a flow-control filter when it has a flow-control message, else a pass filter.
void StartFilter(Channel& channel, const FilterSpec& filter);

// "02 41 0C" (upper case, space separated).
std::string HexText(const std::vector<uint8_t>& bytes);

// One received message as the monitor prints it: the device's timestamp in seconds, RX or TX (an
// echo of a message this channel sent), the CAN identifier apart from the data on CAN-based
// protocols, and the RxStatus bits that are set, by name.
std::string MessageLine(const PASSTHRU_MSG& msg);

}  // namespace qlq::app
