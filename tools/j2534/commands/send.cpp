// send: one message on a channel of the given protocol, with its loopback echo on request; or a
// candump log played back on CAN (commands/replay.cpp).
#include <chrono>
#include <cstdio>

#include "command_line.h"
#include "commands/command_support.h"
#include "commands/commands.h"
#include "commands/replay.h"
#include "diagnostic_link.h"
#include "session.h"

namespace qlq::app {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kWriteTimeoutMs = 5000;
constexpr uint32_t kEchoTimeoutMs = 2000;

void CheckMessageSize(const ProtocolInfo& protocol, size_t size) {
    if (protocol.id == CAN && (size < 4 || size > 12))
        throw UsageError("a CAN message is a 4-byte identifier and 0 to 8 data bytes");
    if (protocol.id == ISO15765 && (size < 5 || size > PASSTHRU_MSG_DATA_SIZE))
        throw UsageError("an ISO 15765 message is a 4-byte identifier and 1 to 4124 data bytes");
    if (size > PASSTHRU_MSG_DATA_SIZE)
        throw UsageError("a message has at most 4128 bytes");
}

// The message bytes as typed. On CAN and ISO 15765 a first word of at most eight hex digits (0x
// allowed) is the identifier, padded to its four bytes ("7DF" is 00 00 07 DF).
std::vector<uint8_t> MessageWords(const ProtocolInfo& protocol, const std::vector<std::string>& words) {
    const std::string& first = words[0];
    const std::string digits =
        first.size() > 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X') ? first.substr(2) : first;
    // Nine digits cannot be whole bytes, and 0x marks a number: either is an identifier, in range or not.
    const bool identifier = digits.size() <= 8 || digits.size() != first.size() || digits.size() % 2 == 1;
    if ((protocol.id != CAN && protocol.id != ISO15765) || !identifier ||
        digits.find_first_of(" :-") != std::string::npos)
        return ParseHexBytes(words, "message");
    std::vector<uint8_t> bytes = IdBytes(ParseHex(first, "identifier", 0x1FFFFFFF));
    if (words.size() > 1) {
        const std::vector<uint8_t> data =
            ParseHexBytes(std::vector<std::string>(words.begin() + 1, words.end()), "message");
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
    return bytes;
}

}  // namespace

int RunSend(const Context& context, const std::vector<std::string>& words) {
    const Arguments args(CanplayerSpellings(words),
                         {"protocol", "baud", "filter", "replay", "log", "loop", "gap", "interface"},
                         {"loopback", "ignore-timestamps"});
    const PortAndWords split = SplitPort(args.positional());
    if (const auto replay = args.Option("replay")) {
        if (!split.words.empty())
            throw UsageError("--replay takes its frames from the file, not from \"" + split.words[0] + "\"");
        return Replay(context, args, split.port, *replay);
    }
    for (const char* option : {"log", "loop", "gap", "interface", "ignore-timestamps"})
        if (args.Option(option) || args.Flag(option))
            throw UsageError(std::string("--") + option + " belongs to send --replay");
    if (split.words.empty())
        throw UsageError("no message bytes given");
    const ProtocolInfo& protocol = ProtocolOption(args);
    const uint32_t baud = BaudOption(args, protocol);
    const bool loopback = args.Flag("loopback");
    const std::vector<FilterSpec> filters = FilterOption(args, protocol);
    const std::vector<uint8_t> bytes = MessageWords(protocol, split.words);
    CheckMessageSize(protocol, bytes.size());

    const auto library = LoadLibrary(context.libraryPath, context.integers);
    Device device(*library, split.port);
    Channel channel(device, protocol.id, ConnectFlags(protocol), baud);
    if (loopback)
        channel.SetConfig(LOOPBACK, 1);
    // ISO 15765 sends only with a flow-control filter; elsewhere a filter is needed to see the echo.
    if (loopback || protocol.id == ISO15765 || args.Option("filter"))
        StartFilters(channel, filters);

    uint32_t flags = protocol.id == ISO15765 ? ISO15765_FRAME_PAD : 0;
    if ((protocol.id == CAN || protocol.id == ISO15765) && bytes.size() >= 4 &&
        ((uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3]) >
            0x7FF)
        flags |= CAN_29BIT_ID;
    PASSTHRU_MSG msg = MakeMessage(protocol.id, bytes, flags);
    channel.Write(msg, kWriteTimeoutMs);
    std::printf("Sent %zu bytes on %s: %s\n", bytes.size(), protocol.name, HexText(bytes).c_str());
    if (loopback) {
        std::vector<PASSTHRU_MSG> in(1);
        const auto deadline = Clock::now() + std::chrono::milliseconds(kEchoTimeoutMs);
        bool echoed = false;
        while (!echoed && Clock::now() < deadline) {
            if (channel.Read(in, 100) == 0)
                continue;
            std::printf("%s\n", MessageLine(in[0]).c_str());
            echoed = IsEcho(in[0]) && MessageBytes(in[0]) == bytes;
        }
        if (!echoed)
            throw SessionError("no loopback echo of the sent message within 2000 ms");
    }
    channel.Disconnect();
    device.Close();
    return 0;
}

}  // namespace qlq::app
