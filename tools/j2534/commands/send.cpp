// send: one message on a channel of the given protocol, with its loopback echo on request; or a
// candump log played back on CAN with its timing.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "candump_log.h"
#include "command_line.h"
#include "commands/command_support.h"
#include "commands/commands.h"
#include "diagnostic_link.h"
#include "input_file.h"
#include "platform/process.h"
#include "session.h"

namespace qlq::app {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kWriteTimeoutMs = 5000;
constexpr uint32_t kEchoTimeoutMs = 2000;
// A candump log of a day of a busy bus is a few GiB; longer replays are refused.
constexpr uintmax_t kMaxReplayFileSize = uintmax_t{4} << 30;
constexpr uint64_t kMaxReplaySpanMicros = uint64_t{86400} * 1000000;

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
    if ((protocol.id != CAN && protocol.id != ISO15765) || digits.size() > 8 ||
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

bool IsEcho(const PASSTHRU_MSG& msg) {
    return (msg.RxStatus & TX_MSG_TYPE) && !(msg.RxStatus & (TX_INDICATION | START_OF_MESSAGE));
}

// The frames of a candump log that pass `filters`, in file order.
std::vector<CanFrame> ReadReplay(const std::string& path, const std::vector<CanIdFilter>& filters) {
    try {
        CheckInputFile(path, kMaxReplayFileSize);
    } catch (const std::runtime_error& e) {
        throw UsageError(e.what());
    }
    std::ifstream in(path);
    if (!in)
        throw UsageError("cannot open " + path + ": " + std::strerror(errno));
    std::vector<CanFrame> frames;
    std::string line, error;
    for (size_t number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        CanFrame frame;
        if (!ParseCandumpLine(line, frame, &error))
            throw UsageError(path + " line " + std::to_string(number) + ": " + error);
        if (!frames.empty() && frame.micros < frames.front().micros)
            throw UsageError(path + " line " + std::to_string(number) +
                             ": time stamp before the first line's");
        if (!frames.empty() && frame.micros - frames.front().micros > kMaxReplaySpanMicros)
            throw UsageError(path + " line " + std::to_string(number) +
                             ": time stamp more than a day after the first line's");
        if (PassesFilters(filters, frame))
            frames.push_back(std::move(frame));
    }
    if (in.bad())
        throw UsageError("cannot read " + path + ": " + std::strerror(errno));
    if (frames.empty())
        throw UsageError(path + " has no frames to replay" +
                         std::string(filters.empty() ? "" : " that pass --filter"));
    return frames;
}

class EchoPrinter {
  public:
    EchoPrinter(Channel& channel, std::ofstream* log, const std::string& logPath)
        : channel_(channel), log_(log), logPath_(logPath) {}
    // Prints (and logs) the echoes that arrived within `waitMs`; returns how many.
    size_t Drain(uint32_t waitMs) {
        std::vector<PASSTHRU_MSG> in(16);
        const size_t n = channel_.Read(in, waitMs);
        size_t echoes = 0;
        for (size_t i = 0; i < n; ++i) {
            if (!IsEcho(in[i]))
                continue;
            ++echoes;
            std::printf("%s\n", MessageLine(in[i]).c_str());
            if (log_)
                WriteLogLine(*log_, logPath_, in[i], "can0", clock_.Stamp(in[i].Timestamp));
        }
        return echoes;
    }

  private:
    Channel& channel_;
    std::ofstream* log_;
    std::string logPath_;
    LogClock clock_;
};

int Replay(const Context& context, const Arguments& args, const std::string& port, const std::string& path) {
    const ProtocolInfo& protocol = args.Option("protocol") ? ProtocolOption(args) : *FindProtocol("can");
    if (protocol.id != CAN)
        throw UsageError("--replay plays candump logs of CAN frames: use --protocol can");
    const uint32_t baud = BaudOption(args, protocol);
    const std::vector<CanIdFilter> filters =
        args.Option("filter") ? ParseCanIdFilters(*args.Option("filter")) : std::vector<CanIdFilter>{};
    const bool loopback = args.Flag("loopback");
    const auto logPath = args.Option("log");
    if (logPath && !loopback)
        throw UsageError("--log writes the loopback echoes: add --loopback");
    const std::vector<CanFrame> frames = ReadReplay(path, filters);
    std::ofstream log;
    if (logPath)
        log = OpenLog(*logPath);

    const auto library = LoadLibrary(context.libraryPath, context.integers);
    Device device(*library, port);
    Channel channel(device, CAN, CAN_ID_BOTH, baud);
    if (loopback) {
        channel.SetConfig(LOOPBACK, 1);
        // Only the echoes of what is played: a pass filter per identifier kind, echoes told by their flag.
        channel.StartFilter(PASS_FILTER, std::vector<uint8_t>(4, 0), std::vector<uint8_t>(4, 0));
    }
    EchoPrinter echoes(channel, logPath ? &log : nullptr, logPath.value_or(""));
    std::fprintf(stderr, "Replaying %zu frame%s from %s on can at %u bit/s; Ctrl+C stops.\n", frames.size(),
                 frames.size() == 1 ? "" : "s", path.c_str(), baud);
    const Clock::time_point start = Clock::now();
    size_t sent = 0, echoed = 0;
    for (const CanFrame& frame : frames) {
        const Clock::time_point due = start + std::chrono::microseconds(frame.micros - frames.front().micros);
        while (!InterruptRequested() && Clock::now() < due) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
            if (loopback && left > 2)
                echoed += echoes.Drain(static_cast<uint32_t>(std::min<long long>(left - 1, 50)));
            else
                std::this_thread::sleep_until(std::min(due, Clock::now() + std::chrono::milliseconds(50)));
        }
        if (InterruptRequested())
            break;
        PASSTHRU_MSG msg = FromCanFrame(frame);
        channel.Write(msg, kWriteTimeoutMs);
        ++sent;
    }
    const Clock::time_point echoDeadline = Clock::now() + std::chrono::milliseconds(kEchoTimeoutMs);
    while (loopback && echoed < sent && Clock::now() < echoDeadline) echoed += echoes.Drain(100);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    channel.Disconnect();
    device.Close();
    std::fprintf(stderr, "%zu frame%s sent in %.3f s%s.\n", sent, sent == 1 ? "" : "s", seconds,
                 InterruptRequested() ? " (interrupted)" : "");
    if (loopback && echoed < sent)
        throw SessionError(std::to_string(sent - echoed) + " of the frames sent came back without an echo");
    return 0;
}

}  // namespace

int RunSend(const Context& context, const std::vector<std::string>& words) {
    const Arguments args(words, {"protocol", "baud", "filter", "replay", "log"}, {"loopback"});
    const PortAndWords split = SplitPort(args.positional());
    if (const auto replay = args.Option("replay")) {
        if (!split.words.empty())
            throw UsageError("--replay takes its frames from the file, not from \"" + split.words[0] + "\"");
        return Replay(context, args, split.port, *replay);
    }
    if (args.Option("log"))
        throw UsageError("--log belongs to send --replay");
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
