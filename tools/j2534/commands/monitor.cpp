// monitor: received messages of one protocol, live, until interrupted or a limit is reached; on CAN
// optionally written to a candump log as well.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>

#include "candump_log.h"
#include "command_line.h"
#include "commands/command_support.h"
#include "commands/commands.h"
#include "pcap_writer.h"
#include "platform/process.h"
#include "session.h"

namespace qlq::app {
namespace {

// Short reads keep the reaction to Ctrl+C and to --duration prompt.
constexpr uint32_t kPollMs = 100;
constexpr size_t kReadBatch = 32;

}  // namespace

int RunMonitor(const Context& context, const std::vector<std::string>& words) {
    const Arguments args(words,
                         {"protocol", "baud", "filter", "count", "duration", "log", "interface", "pcap"});
    const std::string port = OnlyPort(args.positional());
    const ProtocolInfo& protocol = ProtocolOption(args);
    const uint32_t baud = BaudOption(args, protocol);
    const std::vector<FilterSpec> filters = FilterOption(args, protocol);
    const auto countText = args.Option("count");
    const uint32_t limit = countText ? ParseUnsigned(*countText, "--count") : 0;
    if (countText && limit == 0)
        throw UsageError("--count must be above 0");
    const auto durationText = args.Option("duration");
    const double duration = durationText ? ParseSeconds(*durationText, "--duration") : 0;
    const auto logPath = args.Option("log");
    if (logPath && protocol.id != CAN)
        throw UsageError("--log writes candump logs of CAN frames: use --protocol can");
    const auto pcapPath = args.Option("pcap");
    if (pcapPath && protocol.id != CAN)
        throw UsageError("--pcap captures CAN frames: use --protocol can");
    if (args.Option("interface") && !logPath)
        throw UsageError("--interface names the interface in the --log file");
    const std::string named = InterfaceOption(args);
    const std::string iface = named.empty() ? "can0" : named;
    std::ofstream log;
    if (logPath)
        log = OpenLog(*logPath);
    std::optional<PcapWriter> pcap;
    if (pcapPath)
        pcap.emplace(*pcapPath);

    const auto library = LoadLibrary(context.libraryPath, context.integers);
    Device device(*library, port);
    Channel channel(device, protocol.id, ConnectFlags(protocol), baud);
    StartFilters(channel, filters);
    std::fprintf(stderr, "Monitoring %s at %u bit/s; Ctrl+C stops.\n", protocol.name, baud);

    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(duration));
    std::vector<PASSTHRU_MSG> msgs(kReadBatch);
    LogClock clock;
    uint32_t received = 0;
    while (!InterruptRequested() && (limit == 0 || received < limit)) {
        uint32_t wait = kPollMs;
        if (duration > 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            if (left.count() < wait)
                wait = static_cast<uint32_t>(left.count());
        }
        const size_t batch = limit == 0 ? kReadBatch : std::min<size_t>(kReadBatch, limit - received);
        msgs.resize(batch);
        const size_t n = channel.Read(msgs, wait);
        for (size_t i = 0; i < n; ++i) {
            std::printf("%s\n", MessageLine(msgs[i]).c_str());
            // One stamp for both files, so that the capture and the log agree frame for frame.
            const uint64_t stamp = logPath || pcap ? clock.Stamp(msgs[i].Timestamp) : 0;
            if (logPath)
                WriteLogLine(log, *logPath, msgs[i], iface, stamp);
            CanFrame frame;
            if (pcap && ToCanFrame(msgs[i], frame)) {
                frame.micros = stamp;
                pcap->Write(frame);
            }
        }
        if (n) {
            std::fflush(stdout);
            log.flush();
            if (pcap)
                pcap->Flush();
        }
        received += static_cast<uint32_t>(n);
    }
    channel.Disconnect();
    device.Close();
    std::fprintf(stderr, "%u message%s received%s%s%s.\n", received, received == 1 ? "" : "s",
                 logPath ? (", logged to " + *logPath).c_str() : "",
                 pcapPath ? (", captured to " + *pcapPath).c_str() : "",
                 InterruptRequested() ? " (interrupted)" : "");
    return 0;
}

}  // namespace qlq::app
