#pragma once
// Argument pieces that several commands share: the optional PORT, the protocol and its baud rate,
// filters, and hex output.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "candump_log.h"
#include "command_line.h"
#include "j2534_names.h"
#include "qlq432/j2534.h"
#include "session.h"

namespace qlq::app {

struct PortAndWords {
    std::string port;  // "" means the default device search
    std::vector<std::string> words;
};

// PORT is the positional word, wherever it stands, that is a data port string (a text with "://",
// as tcp://ADDRESS, or "" as the first word); without one the default device search is meant. Two
// of them are a UsageError.
PortAndWords SplitPort(const std::vector<std::string>& positional);

// The PORT alone: any other positional word is a UsageError.
std::string OnlyPort(const std::vector<std::string>& positional);

// --protocol (required) and --baud (default: the protocol's usual rate).
const ProtocolInfo& ProtocolOption(const Arguments& args);
uint32_t BaudOption(const Arguments& args, const ProtocolInfo& protocol);

// One J2534 filter: a pass filter, or a flow-control filter when it has a flow-control message.
struct FilterSpec {
    std::vector<uint8_t> mask, pattern, flowControl;
    uint32_t txFlags = 0;  // CAN_29BIT_ID for a 29-bit identifier
};
// --filter, or the default. On CAN: ID[:MASK] pass filters (several separated by commas); on ISO
// 15765: REQUEST[:RESPONSE] flow-control filters as uds --address takes them; on the other buses a
// MASK:PATTERN pass filter of header bytes. Without --filter: a pass filter that lets every message
// through, on ISO 15765 the flow-control filter of the OBD ECU (0x7E8 answered from 0x7E0).
std::vector<FilterSpec> FilterOption(const Arguments& args, const ProtocolInfo& protocol);
void StartFilters(Channel& channel, const std::vector<FilterSpec>& filters);
// The connect flags for `protocol`: CAN takes 11-bit and 29-bit identifiers alike.
uint32_t ConnectFlags(const ProtocolInfo& protocol);

// The loopback echo of a message this channel sent (not its TX_INDICATION or first-frame note).
bool IsEcho(const PASSTHRU_MSG& msg);

// --interface NAME: a candump log's interface name (no spaces, parentheses or #), or "" when absent.
std::string InterfaceOption(const Arguments& args);

// "02 41 0C" (upper case, space separated).
std::string HexText(const std::vector<uint8_t>& bytes);

// A CAN message as a candump log frame (its time stamp left 0); false when it carries no identifier.
bool ToCanFrame(const PASSTHRU_MSG& msg, CanFrame& frame);
PASSTHRU_MSG FromCanFrame(const CanFrame& frame);

// A candump log opened for writing (UsageError "cannot open PATH for writing: REASON"), and one CAN
// message written to it as a line (other messages are skipped).
std::ofstream OpenLog(const std::string& path);
void WriteLogLine(std::ofstream& log, const std::string& path, const PASSTHRU_MSG& msg,
                  const std::string& iface, uint64_t micros);

// One received message as the monitor prints it: the device's timestamp in seconds, RX or TX (an
// echo of a message this channel sent), the CAN identifier apart from the data on CAN-based
// protocols, and the RxStatus bits that are set, by name.
std::string MessageLine(const PASSTHRU_MSG& msg);

}  // namespace qlq::app
