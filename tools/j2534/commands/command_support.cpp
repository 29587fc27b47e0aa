#include "commands/command_support.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "diagnostic_link.h"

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
    PortAndWords split;
    bool found = false;
    for (size_t i = 0; i < positional.size(); ++i) {
        const std::string& word = positional[i];
        // An empty first word is an explicit default search ("" from a script's unset variable).
        if (word.find("://") == std::string::npos && !(i == 0 && word.empty())) {
            split.words.push_back(word);
            continue;
        }
        if (found)
            throw UsageError("two PORTs given: \"" + split.port + "\" and \"" + word + "\"");
        split.port = word;
        found = true;
    }
    return split;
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

std::vector<FilterSpec> FilterOption(const Arguments& args, const ProtocolInfo& protocol) {
    const auto text = args.Option("filter");
    std::vector<FilterSpec> filters;
    if (protocol.id == CAN) {
        if (!text)
            return {{std::vector<uint8_t>(4, 0), std::vector<uint8_t>(4, 0), {}, 0}};
        for (const CanIdFilter& f : ParseCanIdFilters(*text))
            filters.push_back(
                {IdBytes(f.mask), IdBytes(f.id & f.mask), {}, f.extended ? uint32_t(CAN_29BIT_ID) : 0});
        return filters;
    }
    if (protocol.id == ISO15765) {
        size_t start = 0;
        const std::string list = text.value_or("7E0");
        for (;;) {
            const size_t comma = list.find(',', start);
            const EcuAddress a = ParseEcuAddress(
                list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            filters.push_back({IdBytes(0xFFFFFFFF), IdBytes(a.responseId), IdBytes(a.requestId),
                               a.extendedIds ? uint32_t(CAN_29BIT_ID) : 0});
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        if (filters.size() > 10)
            throw UsageError("--filter takes at most 10 ECUs (a channel has 10 filters)");
        return filters;
    }
    if (!text)
        return {{{0x00}, {0x00}, {}, 0}};
    const std::vector<std::string> parts = Split(*text, ':');
    if (parts.size() != 2)
        throw UsageError("--filter on " + std::string(protocol.name) + " is MASK:PATTERN in hex");
    FilterSpec spec;
    spec.mask = ParseHexBytes(parts[0], "--filter mask");
    spec.pattern = ParseHexBytes(parts[1], "--filter pattern");
    if (spec.mask.size() != spec.pattern.size())
        throw UsageError("--filter mask and pattern must have the same number of bytes");
    if (spec.mask.size() > 12)
        throw UsageError("--filter mask and pattern have at most 12 bytes");
    return {spec};
}

void StartFilters(Channel& channel, const std::vector<FilterSpec>& filters) {
    for (const FilterSpec& f : filters) {
        if (f.flowControl.empty())
            channel.StartFilter(PASS_FILTER, f.mask, f.pattern, nullptr, f.txFlags);
        else
            channel.StartFilter(FLOW_CONTROL_FILTER, f.mask, f.pattern, &f.flowControl, f.txFlags);
    }
}

uint32_t ConnectFlags(const ProtocolInfo& protocol) {
    return protocol.id == CAN ? CAN_ID_BOTH : 0;
}

bool ToCanFrame(const PASSTHRU_MSG& msg, CanFrame& frame) {
    const std::vector<uint8_t> bytes = MessageBytes(msg);
    if (msg.ProtocolID != CAN || bytes.size() < 4 || bytes.size() > 12)
        return false;
    frame.id = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    frame.extended = (msg.RxStatus & CAN_29BIT_ID) != 0 || frame.id > 0x7FF;
    frame.data.assign(bytes.begin() + 4, bytes.end());
    return true;
}

PASSTHRU_MSG FromCanFrame(const CanFrame& frame) {
    std::vector<uint8_t> bytes = IdBytes(frame.id);
    bytes.insert(bytes.end(), frame.data.begin(), frame.data.end());
    return MakeMessage(CAN, bytes, frame.extended ? CAN_29BIT_ID : 0);
}

std::ofstream OpenLog(const std::string& path) {
    std::ofstream log(path, std::ios::trunc);
    if (!log)
        throw UsageError("cannot open " + path + " for writing: " + std::strerror(errno));
    return log;
}

void WriteLogLine(std::ofstream& log, const std::string& path, const PASSTHRU_MSG& msg,
                  const std::string& iface, uint64_t micros) {
    CanFrame frame;
    if (!ToCanFrame(msg, frame))
        return;
    frame.micros = micros;
    frame.interface = iface;
    log << CandumpLine(frame) << '\n';
    if (!log)
        throw SessionError("cannot write " + path + ": " + std::strerror(errno));
}

bool IsEcho(const PASSTHRU_MSG& msg) {
    return (msg.RxStatus & TX_MSG_TYPE) && !(msg.RxStatus & (TX_INDICATION | START_OF_MESSAGE));
}

std::string InterfaceOption(const Arguments& args) {
    const auto name = args.Option("interface");
    if (name && (name->empty() || name->find_first_of(" \t()#") != std::string::npos))
        throw UsageError("--interface is a name without spaces, parentheses or #");
    return name.value_or("");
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
