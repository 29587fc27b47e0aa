/*
 * Turns the command line into ProgramOptions and supplies the help text. ParseProgramOptions walks
 * the arguments once: switches and text options are matched by name in a chain of tests, and what
 * is left is looked up in kNumberOptions, whose rows hold the limits and the member to set. Rules
 * that join two options or need a final value wait until the walk is over, because options may
 * come in any order. ProgramUsage lists the same table, so a numeric option's help comes from the
 * row that parses it. The first error ends the parse with a message for the user.
 */
#include "q4sim/foundation/sim_options.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace qlq::sim {
namespace {

// Base 0 lets the prefix choose the notation: 0x3001 is hexadecimal, 12600 decimal, and 010 is
// octal, so 8. The value is written only on success.
bool ParseNumber(const std::string& text, uint32_t& value) {
    // Without this test an empty text would pass as 0, since strtoull stops at once on the
    // terminator.
    if (text.empty())
        return false;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // The end test refuses trailing characters, as in 5x. A number too large for strtoull comes
    // back as its maximum and fails the range test. The sign needs its own test because strtoull
    // accepts a minus and wraps: -18446744073709551615 would come back as 1.
    if (*end != '\0' || v > 0xFFFFFFFFull || text[0] == '-')
        return false;
    value = uint32_t(v);
    return true;
}

// One numeric option, used by both the parser and the help. Exactly one of field and fault is set
// in a row: the parser writes through field when it is there and through fault otherwise, so a row
// with neither would go through a null member pointer.
struct NumberOption {
    const char* name;
    const char* argument;
    const char* help;
    uint32_t DeviceOptions::*field;
    uint32_t FaultOptions::*fault;
    // Both limits are inclusive: --revision takes 1 and 4 but refuses 0 and 5.
    uint32_t min;
    uint32_t max;
};

// A new row is enough to have an option parsed and listed in the help. Its name must differ from
// those tested by name in ParseProgramOptions, which are matched first and would hide the row. The
// members must be uint32_t; a user that needs a narrower type casts, and the row's maximum has to
// keep that cast from losing bits.
const NumberOption kNumberOptions[] = {
    {"--line-speed", "BAUD", "pty: pace the bytes both ways as a UART at BAUD bit/s would (default: off)",
     &DeviceOptions::lineSpeed, nullptr, 300, 4000000},
    {"--revision", "N", "byte-protocol revision the device agrees to, 1..4 (default 4)",
     &DeviceOptions::revision, nullptr, 1, 4},
    {"--device-type", "N", "device type reported by discovery (default 0x3001)", &DeviceOptions::deviceType,
     nullptr, 0, 0xFFFFFFFF},
    {"--read-response-type", "N", "READ_MSGS response type from revision 3: 0 or 1 (default 0)",
     &DeviceOptions::readMsgsResponseType, nullptr, 0, 1},
    {"--flatten-type", "N", "flatten type of returned messages: 0, 2, 4, 6 or 7 (default 7)",
     &DeviceOptions::outputFlattenType, nullptr, 0, 7},
    {"--vbatt", "MV", "battery voltage in millivolts (default 12600)", &DeviceOptions::batteryMv, nullptr, 0,
     40000},
    {"--seed", "N", "seed of every random choice (default 1)", &DeviceOptions::seed, nullptr, 0, 0xFFFFFFFF},
    {"--pending-format", "N", "response-pending status format, 1 or 2 (default 2)",
     &DeviceOptions::pendingFormat, nullptr, 1, 2},
    {"--rx-queue", "N", "receive queue size per channel in messages (default 2048)",
     &DeviceOptions::rxQueueCapacity, nullptr, 1, 1000000},
    {"--tx-queue", "N", "transmit queue size per channel in messages (default 256)",
     &DeviceOptions::txQueueCapacity, nullptr, 1, 1000000},
    {"--host-message-interval", "MS", "send the --host-message text every MS milliseconds (default 1000)",
     &DeviceOptions::hostMessageIntervalMs, nullptr, 1, 0xFFFFFFFF},
    {"--reformat-ms", "MS", "reformatting the user data storage area takes MS ms (default 15000)",
     &DeviceOptions::reformatMs, nullptr, 0, 600000},
    {"--fleet-interval", "MS", "fleet-logger values every MS ms while streaming (default 500)",
     &DeviceOptions::fleetIntervalMs, nullptr, 1, 3600000},
    {"--vpw-stats-revision", "N", "revision of the J1850 VPW statistics answer, 1 or 2 (default 2)",
     &DeviceOptions::vpwStatsRevision, nullptr, 1, 2},
    {"--drop-response", "N", "fault: drop one answer in N", nullptr, &FaultOptions::dropResponse, 1,
     0xFFFFFFFF},
    {"--corrupt-crc", "N", "fault: corrupt one byte (bad CRC) of one answer in N", nullptr,
     &FaultOptions::corruptCrc, 1, 0xFFFFFFFF},
    {"--junk", "N", "fault: send noise bytes before one answer in N", nullptr, &FaultOptions::junkBefore, 1,
     0xFFFFFFFF},
    {"--split-writes", "N", "fault: send one answer in N in small pieces", nullptr,
     &FaultOptions::splitWrites, 1, 0xFFFFFFFF},
    {"--unknown-length", "N", "fault: send one answer in N in the unknown-length form", nullptr,
     &FaultOptions::unknownLength, 1, 0xFFFFFFFF},
    {"--sequence-error", "N", "fault: answer one request in N with a sequence-number error", nullptr,
     &FaultOptions::sequenceError, 1, 0xFFFFFFFF},
    {"--transmission-error", "N", "fault: answer one request in N with a transmission error (0x8002)",
     nullptr, &FaultOptions::transmissionError, 1, 0xFFFFFFFF},
    {"--delay", "MS", "fault: hold every answer back MS milliseconds", nullptr, &FaultOptions::delayMs, 0,
     600000},
    {"--silent-after", "N", "fault: go silent after N packets", nullptr, &FaultOptions::silentAfter, 1,
     0xFFFFFFFF},
    {"--delay-rate", "N", "fault: hold back only one answer in N by --delay", nullptr,
     &FaultOptions::delayOneIn, 1, 0xFFFFFFFF},
    {"--sync-revision", "N", "fault: answer SYNCHRONIZE with revision N whatever was agreed", nullptr,
     &FaultOptions::syncRevision, 0, 0xFFFFFFFF},
    {"--refuse-pid", "PID", "fault: the engine ECU refuses mode 01 PID with NRC 0x22", nullptr,
     &FaultOptions::refusedPid, 1, 0xFF},
    {"--stuck-service", "SID",
     "fault: the engine ECU answers UDS service SID with response pending (NRC 0x78) every 2 s, for ever",
     nullptr, &FaultOptions::stuckService, 1, 0xFF},
    {"--flash-stuck-bit", "ADDRESS",
     "fault: bit 0 of the engine ECU's flash byte at ADDRESS (not 0) stays 0 when a download writes it",
     nullptr, &FaultOptions::stuckFlashBit, 1, 0xFFFFFFFF},
    {"--fail-command", "CODE", "fault: answer every CODE request with --fail-status (codes below)", nullptr,
     &FaultOptions::failCommand, 1, 0xFFFF},
    {"--fail-status", "N", "status of --fail-command answers (default 7, ERR_FAILED)", nullptr,
     &FaultOptions::failStatus, 1, 0xFFFFFFFF},
};

// "CODE,MS" or "CODE,MS,HEX": command code, interval and the data bytes in hexadecimal.
bool ParseScheduledPacket(const std::string& text, ScheduledPacket& packet) {
    // For 0x50,250,0A1B the commas are at 4 and 8, which gives command 0x50, an interval of 250 ms
    // and the bytes 0A 1B. The interval's length is 8 - 4 - 1 = 3 characters.
    const size_t comma = text.find(',');
    if (comma == std::string::npos)
        return false;
    const size_t second = text.find(',', comma + 1);
    uint32_t command = 0;
    // Command 0 is refused, and the upper limit keeps the cast to 16 bits below from cutting
    // anything off.
    if (!ParseNumber(text.substr(0, comma), command) || command == 0 || command > 0xFFFF)
        return false;
    if (!ParseNumber(
            text.substr(comma + 1, second == std::string::npos ? std::string::npos : second - comma - 1),
            packet.intervalMs) ||
        packet.intervalMs == 0)
        return false;
    packet.command = uint16_t(command);
    const std::string hex = second == std::string::npos ? "" : text.substr(second + 1);
    // Two digits make one byte, so 0A1 is refused. A third comma lands in this text and is refused
    // too, by the length or by the digit test.
    if (hex.size() % 2)
        return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        uint32_t byte = 0;
        // The cast keeps the argument of isxdigit in the range it is defined for, even for
        // characters that are negative as char. The 0x prefix makes ParseNumber read the pair as
        // hexadecimal: 10 gives 16, and 08 is not taken for octal.
        if (!std::isxdigit(uint8_t(hex[i])) || !std::isxdigit(uint8_t(hex[i + 1])) ||
            !ParseNumber("0x" + hex.substr(i, 2), byte))
            return false;
        // A bad pair further on leaves the earlier bytes in packet, so the caller must drop the
        // packet when this function returns false.
        packet.data.push_back(uint8_t(byte));
    }
    return true;
}

// Shown in the help and in the error message. It is separate from the table in ParseObdNetwork, so
// a new network has to be added to both.
const char kObdNetworkNames[] = "all, can11, can29, iso9141, iso14230, j1850vpw, j1850pwm";

// The match is exact, including case. An unknown name leaves network as it was.
bool ParseObdNetwork(const std::string& text, ObdNetwork& network) {
    static const struct {
        const char* name;
        ObdNetwork network;
    } kNames[] = {{"all", ObdNetwork::kAll},           {"can11", ObdNetwork::kCan11},
                  {"can29", ObdNetwork::kCan29},       {"iso9141", ObdNetwork::kIso9141},
                  {"iso14230", ObdNetwork::kIso14230}, {"j1850vpw", ObdNetwork::kJ1850Vpw},
                  {"j1850pwm", ObdNetwork::kJ1850Pwm}};
    for (const auto& n : kNames)
        if (text == n.name) {
            network = n.network;
            return true;
        }
    return false;
}

// The command codes --fail-command takes: the J2534 calls, as the byte protocol numbers them.
const struct {
    // These entries feed the help text only; the parser takes any --fail-command code from 1 to
    // 0xFFFF, listed here or not.
    uint16_t code;
    const char* name;
} kCommandCodes[] = {
    {0x0050, "PassThruOpen"},
    {0x0051, "PassThruClose"},
    {0x0052, "PassThruConnect"},
    {0x0053, "PassThruDisconnect"},
    {0x0054, "PassThruReadMsgs"},
    {0x0055, "PassThruWriteMsgs"},
    {0x0056, "PassThruStartPeriodicMsg"},
    {0x0057, "PassThruStopPeriodicMsg"},
    {0x0058, "PassThruStartMsgFilter"},
    {0x0059, "PassThruStopMsgFilter"},
    {0x005A, "PassThruSetProgrammingVoltage"},
    {0x005B, "PassThruReadVersion"},
    {0x005C, "PassThruGetLastError"},
    {0x005D, "PassThruIoctl"},
};

}  // namespace

// Applies the arguments on top of what options already holds. A repeated option with a single
// value overrides the earlier one, while addresses, pty links and scheduled packets add up. On
// false, error says why, and options keeps whatever was set before the bad argument. --help and
// --version only set a flag, so a later mistake still makes the parse fail.
bool ParseProgramOptions(int argc, const char* const* argv, ProgramOptions& options, std::string& error) {
    DeviceOptions& d = options.device;
    bool anyTransport = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument and moves i onto it, so that the loop's own step then passes it.
        // The argument is taken whatever it looks like: --can-log --verbose makes --verbose the
        // path. An option at the end of the line without its value ends the parse.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--verbose" || arg == "-v") {
            options.verbose = true;
        } else if (arg == "--traffic") {
            d.traffic = true;
        } else if (arg == "--flood") {
            d.flood = true;
        } else if (arg == "--no-bus-timing") {
            d.busTiming = false;
        } else if (arg == "--bad-ping") {
            d.faults.badPing = true;
        } else if (arg == "--obd-network") {
            if (!value(text))
                return false;
            if (!ParseObdNetwork(text, d.obdNetwork)) {
                error = "bad value for --obd-network: " + text + " (" + kObdNetworkNames + ")";
                return false;
            }
        } else if (arg == "--fail-text") {
            if (!value(d.faults.failText))
                return false;
        } else if (arg == "--no-first-frame-indication") {
            d.firstFrameIndication = false;
        } else if (arg == "--tcp" || arg == "--udp" || arg == "--pty") {
            if (!value(text))
                return false;
            (arg == "--tcp"   ? options.tcpAddresses
             : arg == "--udp" ? options.udpAddresses
                              : options.ptyLinks)
                .push_back(text);
            anyTransport = true;
        } else if (arg == "--pty-no-link") {
            options.ptyLinks.push_back("");
            anyTransport = true;
        } else if (arg == "--host-message") {
            if (!value(d.hostMessage))
                return false;
        } else if (arg == "--oob-packet") {
            // Starts empty for each --oob-packet, so a packet that fails to parse never reaches
            // the list.
            ScheduledPacket packet;
            if (!value(text))
                return false;
            if (!ParseScheduledPacket(text, packet)) {
                error = "bad value for --oob-packet (CODE,MS[,HEX]): " + text;
                return false;
            }
            d.scheduledPackets.push_back(std::move(packet));
        } else if (arg == "--can-log") {
            if (!value(d.canLogPath))
                return false;
        } else if (arg == "--state-file") {
            if (!value(d.stateFile))
                return false;
        } else if (arg == "--firmware-version") {
            if (!value(d.firmwareVersion))
                return false;
        } else {
            // Names not matched above end up here. The loop runs on after a hit, so the last of
            // two rows with one name would win.
            const NumberOption* found = nullptr;
            for (const NumberOption& o : kNumberOptions)
                if (arg == o.name)
                    found = &o;
            // An unknown name is reported before a value is asked for, so a mistyped option at the
            // end of the line is called unknown and not short of a value.
            if (!found) {
                error = "unknown option " + arg;
                return false;
            }
            uint32_t n = 0;
            if (!value(text))
                return false;
            if (!ParseNumber(text, n) || n < found->min || n > found->max) {
                error = "bad value for " + arg + ": " + text;
                return false;
            }
            // The row's member pointer selects the target, in the device options or in the fault
            // options nested in them.
            if (found->field)
                d.*(found->field) = n;
            else
                d.faults.*(found->fault) = n;
        }
    }
    // The table's range of 0 to 7 lets 1, 3 and 5 through, and they are refused here: 5 is odd and
    // not 7, while 4 passes. Only the final value is judged, so a later --flatten-type can replace
    // a bad one.
    if (d.outputFlattenType != 0 && d.outputFlattenType % 2 != 0 && d.outputFlattenType != 7) {
        error = "--flatten-type must be 0, 2, 4, 6 or 7";
        return false;
    }
    // The option's minimum is 1, so a 0 here was not typed by the user. A message text then gets
    // one second, wherever it stood on the command line.
    if (!d.hostMessage.empty() && d.hostMessageIntervalMs == 0)
        d.hostMessageIntervalMs = 1000;
    // Tested after the loop because either option may come first.
    if (d.flood && !d.busTiming) {
        // Frames that take no time would follow each other without end at one instant.
        error = "--flood needs the bus timing (drop --no-bus-timing)";
        return false;
    }
    // A single transport option replaces both defaults: with --pty alone, neither TCP nor UDP is
    // served. The defaults listen on the loopback address.
    if (!anyTransport) {
        options.tcpAddresses.push_back("127.0.0.1");
        options.udpAddresses.push_back("127.0.0.1");
    }
    return true;
}

// Collects all rows first, measures the widest left part, then pads the others to it. An option
// that ParseProgramOptions tests by name needs its row written here by hand; the numeric ones come
// from their table.
std::string ProgramUsage() {
    // Option and argument, then the text, in one aligned column.
    const std::vector<std::pair<std::string, std::string>> fixed = {
        {"--tcp ADDRESS", "serve TCP port 1302 on ADDRESS (repeatable)"},
        {"--udp ADDRESS", "serve UDP port 1302 on ADDRESS (repeatable)"},
        {"--pty LINK", "serve a pseudo-terminal and make LINK a symlink to it"},
        {"--pty-no-link", "serve a pseudo-terminal without a symlink (its path is printed)"},
        {"--obd-network NET", std::string("OBD-II ECUs only on NET: ") + kObdNetworkNames + " (default all)"},
        {"--traffic", "background broadcast frames on the CAN bus"},
        {"--no-bus-timing", "frames take no time on the bus"},
        {"--flood", "fill the CAN bus: frames 0x5A0 numbered in their first 4 bytes, back to back"},
        {"--no-first-frame-indication", "no START_OF_MESSAGE message for ISO 15765 first frames"},
        {"--host-message TEXT", "send TEXT as a HOST_MESSAGE packet on a schedule"},
        {"--oob-packet CODE,MS[,HEX]", "send an unsequenced packet CODE with the data HEX every MS ms"},
        {"--state-file PATH", "the user data store lives in PATH and survives restarts"},
        {"--can-log PATH", "write every frame on the CAN bus to PATH as a candump log"},
        {"--firmware-version TEXT", "firmware version text"},
        {"--bad-ping", "fault: echo PING with its last byte changed"},
        {"--fail-text TEXT", "fault: last-error text of the --fail-command answers"},
    };
    std::vector<std::pair<std::string, std::string>> rows = fixed;
    for (const NumberOption& o : kNumberOptions)
        rows.push_back({std::string(o.name) + " " + o.argument, o.help});
    rows.push_back({"--verbose", "log every packet in readable form"});
    rows.push_back({"--version", "the program's version"});
    rows.push_back({"--help", "this text"});
    // Must come after the last row is added. The padding below is an unsigned subtraction, so a
    // row wider than width would wrap to a huge count. The widest is --no-first-frame-indication
    // with 27 characters, so --help with 6 gets 27 - 6 + 2 = 23 spaces.
    size_t width = 0;
    for (const auto& row : rows) width = std::max(width, row.first.size());
    std::string text =
        "usage: q4sim [options]\n"
        "Simulates a Quillon Q4 vehicle interface with a vehicle behind it.\n"
        "Without --tcp, --udp or --pty it serves TCP and UDP port 1302 on 127.0.0.1.\n\n";
    for (const auto& row : rows)
        text += "  " + row.first + std::string(width - row.first.size() + 2, ' ') + row.second + "\n";
    text +=
        "Fault rates N mean one packet in N, drawn from --seed; all faults are off by default.\n"
        "Command codes for --fail-command:\n";
    // The longest line, for PassThruSetProgrammingVoltage, takes 39 characters and the terminator.
    // snprintf would cut a line that did not fit, and its line break with it.
    char line[64];
    for (const auto& c : kCommandCodes) {
        std::snprintf(line, sizeof line, "  0x%04X %s\n", c.code, c.name);
        text += line;
    }
    return text;
}

}  // namespace qlq::sim
