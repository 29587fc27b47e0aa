/*
 * Turns parsed arguments into the port, protocol, baud rate and filter that commands work with,
 * and formats messages for output. ProtocolOption comes first, since the baud default and the
 * filter's shape both depend on its result. A FilterSpec then passes from FilterOption to
 * StartFilter, where an empty flow-control part selects the kind of filter. On CAN-based protocols
 * the first four bytes of a message are handled as the identifier, in filters and in output alike.
 */
#include "commands/command_support.h"

#include <cstdio>

namespace qlq::app {
namespace {

// Empty parts are kept, so "FF:" gives "FF" and "", and the result has at least one part even for
// empty text. FilterOption relies on this to count the parts.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

bool IsCanBased(uint32_t protocol) {
    return protocol == CAN || protocol == ISO15765;
}

}  // namespace

PortAndWords SplitPort(const std::vector<std::string>& positional) {
    // Only the first word can be the port. An explicit empty word is also taken as one and
    // removed, so it does not reach the command as an argument.
    if (positional.empty() || !(positional[0].empty() || positional[0].find("://") != std::string::npos))
        return {"", positional};
    return {positional[0], std::vector<std::string>(positional.begin() + 1, positional.end())};
}

std::string OnlyPort(const std::vector<std::string>& positional) {
    const PortAndWords split = SplitPort(positional);
    if (!split.words.empty())
        throw UsageError("unexpected argument \"" + split.words[0] +
                         "\" (PORT is a data port string such as tcp://ADDRESS)");
    return split.port;
}

const ProtocolInfo& ProtocolOption(const Arguments& args) {
    const auto name = args.Option("protocol");
    if (!name)
        throw UsageError("--protocol " + ProtocolNames() + " is required");
    const ProtocolInfo* protocol = FindProtocol(*name);
    if (!protocol)
        throw UsageError("unknown protocol \"" + *name + "\"; use one of " + ProtocolNames());
    return *protocol;
}

uint32_t BaudOption(const Arguments& args, const ProtocolInfo& protocol) {
    const auto baud = args.Option("baud");
    if (!baud)
        return protocol.defaultBaud;
    // ParseUnsigned admits zero, so that is refused separately.
    const uint32_t value = ParseUnsigned(*baud, "--baud");
    if (value == 0)
        throw UsageError("--baud must be above 0");
    return value;
}

FilterSpec FilterOption(const Arguments& args, const ProtocolInfo& protocol) {
    const bool flowControl = protocol.id == ISO15765;
    const auto text = args.Option("filter");
    if (!text) {
        // The full mask compares all 32 bits, so the default matches only identifier 0x7E8.
        if (flowControl)
            return {{0xFF, 0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x07, 0xE8}, {0x00, 0x00, 0x07, 0xE0}};
        // A zero mask ignores every bit it covers, so the zero pattern matches any message. CAN
        // needs four bytes to cover the identifier; the other protocols get one.
        const size_t size = IsCanBased(protocol.id) ? 4 : 1;
        return {std::vector<uint8_t>(size, 0), std::vector<uint8_t>(size, 0), {}};
    }
    // The colon separates the parts here, so bytes within a part can be set apart only by "-" or a
    // space, as in "FF-FF-FF-FF:00-00-07-E8".
    const std::vector<std::string> parts = Split(*text, ':');
    if (parts.size() != (flowControl ? 3u : 2u))
        throw UsageError(flowControl ? "--filter for iso15765 is MASK:PATTERN:FLOWCONTROL in hex"
                                     : "--filter is MASK:PATTERN in hex");
    FilterSpec spec;
    spec.mask = ParseHexBytes(parts[0], "--filter mask");
    spec.pattern = ParseHexBytes(parts[1], "--filter pattern");
    if (flowControl)
        spec.flowControl = ParseHexBytes(parts[2], "--filter flow control");
    // Equal lengths are established first, which lets the later size checks look at the mask
    // alone.
    if (spec.mask.size() != spec.pattern.size())
        throw UsageError("--filter mask and pattern must have the same number of bytes");
    if (spec.mask.size() > 12)
        throw UsageError("--filter mask and pattern have at most 12 bytes");
    if (IsCanBased(protocol.id) && spec.mask.size() < 4)
        throw UsageError("--filter on " + std::string(protocol.name) +
                         " covers at least the 4-byte CAN identifier");
    if (flowControl && (spec.flowControl.size() < 4 || spec.flowControl.size() > 5))
        throw UsageError(
            "--filter flow control is the 4-byte CAN identifier, optionally with an address byte");
    return spec;
}

void StartFilter(Channel& channel, const FilterSpec& filter) {
    // FilterOption gives ISO 15765 at least four flow-control bytes and leaves the part empty for
    // other protocols, so emptiness is enough to decide.
    if (filter.flowControl.empty())
        channel.StartFilter(PASS_FILTER, filter.mask, filter.pattern);
    else
        channel.StartFilter(FLOW_CONTROL_FILTER, filter.mask, filter.pattern, &filter.flowControl);
}

std::string HexText(const std::vector<uint8_t>& bytes) {
    std::string out;
    char byte[4];
    for (uint8_t b : bytes) {
        std::snprintf(byte, sizeof byte, "%02X", b);
        if (!out.empty())
            out += ' ';
        out += byte;
    }
    return out;
}

std::string MessageLine(const PASSTHRU_MSG& msg) {
    static const struct {
        unsigned long bit;
        const char* name;
    } kRxBits[] = {{START_OF_MESSAGE, "START_OF_MESSAGE"},   {RX_BREAK, "RX_BREAK"},
                   {TX_INDICATION, "TX_INDICATION"},         {ISO15765_PADDING_ERROR, "PADDING_ERROR"},
                   {ISO15765_ADDR_TYPE, "EXTENDED_ADDRESS"}, {CAN_29BIT_ID, "29BIT"}};
    char stamp[48];
    // The timestamp counts microseconds in 32 bits, and the mask drops higher bits where unsigned
    // long is 64 bits wide. A value of 12345678 prints as 12.345678, with the seconds padded to
    // six columns.
    std::snprintf(stamp, sizeof stamp, "%6lu.%06lu %s", (msg.Timestamp & 0xFFFFFFFFul) / 1000000ul,
                  (msg.Timestamp & 0xFFFFFFFFul) % 1000000ul, (msg.RxStatus & TX_MSG_TYPE) ? "TX" : "RX");
    std::string line = stamp;
    const std::vector<uint8_t> bytes = MessageBytes(msg);
    // A CAN message with fewer than four bytes has no complete identifier and is printed as plain
    // hex.
    if (IsCanBased(static_cast<uint32_t>(msg.ProtocolID)) && bytes.size() >= 4) {
        char id[16];
        // The identifier is big-endian: 00 00 07 E8 becomes 000007E8. The casts matter because a
        // byte would otherwise be promoted to signed int, and shifting 0x80 or more by 24 would
        // overflow it.
        std::snprintf(
            id, sizeof id, " %08X ",
            (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3]);
        line += id;
        line += HexText(std::vector<uint8_t>(bytes.begin() + 4, bytes.end()));
    } else {
        line += ' ' + HexText(bytes);
    }
    // Several tags can follow one message, in table order; status bits absent from the table add
    // nothing.
    for (const auto& bit : kRxBits)
        if (msg.RxStatus & bit.bit)
            line += std::string(" [") + bit.name + "]";
    return line;
}

}  // namespace qlq::app
