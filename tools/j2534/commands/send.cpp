// send: one message on a channel of the given protocol, with its loopback echo on request.
#include <chrono>
#include <cstdio>

#include "command_line.h"
#include "commands/command_support.h"
#include "commands/commands.h"
#include "session.h"

namespace qlq::app {

namespace {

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

}  // namespace

int RunSend(const Context& context, const std::vector<std::string>& words) {
    const Arguments args(words, {"protocol", "baud", "filter"}, {"loopback"});
    const PortAndWords split = SplitPort(args.positional());
    if (split.words.empty())
        throw UsageError("no message bytes given");
    const ProtocolInfo& protocol = ProtocolOption(args);
    const uint32_t baud = BaudOption(args, protocol);
    const bool loopback = args.Flag("loopback");
    const FilterSpec filter = FilterOption(args, protocol);
    const std::vector<uint8_t> bytes = ParseHexBytes(split.words, "message");
    CheckMessageSize(protocol, bytes.size());

    const auto library = LoadLibrary(context.libraryPath);
    Device device(*library, split.port);
    Channel channel(device, protocol.id, 0, baud);
    if (loopback)
        channel.SetConfig(LOOPBACK, 1);
    // ISO 15765 sends only with a flow-control filter; elsewhere a filter is needed to see the echo.
    if (loopback || protocol.id == ISO15765 || args.Option("filter"))
        StartFilter(channel, filter);

    PASSTHRU_MSG msg = MakeMessage(protocol.id, bytes, protocol.id == ISO15765 ? ISO15765_FRAME_PAD : 0);
    channel.Write(msg, kWriteTimeoutMs);
    std::printf("Sent %zu bytes on %s: %s\n", bytes.size(), protocol.name, HexText(bytes).c_str());
    if (loopback) {
        std::vector<PASSTHRU_MSG> in(1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEchoTimeoutMs);
        bool echoed = false;
        while (!echoed && std::chrono::steady_clock::now() < deadline) {
            if (channel.Read(in, 100) == 0)
                continue;
            std::printf("%s\n", MessageLine(in[0]).c_str());
            echoed = (in[0].RxStatus & TX_MSG_TYPE) &&
                     !(in[0].RxStatus & (TX_INDICATION | START_OF_MESSAGE)) && MessageBytes(in[0]) == bytes;
        }
        if (!echoed)
            throw SessionError("no loopback echo of the sent message within 2000 ms");
    }
    channel.Disconnect();
    device.Close();
    return 0;
}

}  // namespace qlq::app
