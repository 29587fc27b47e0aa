// send --replay: the frames of a candump log played back on CAN. Frames are written in batches that
// keep the device's transmit queue filled, and the loopback echoes are read (and logged) between
// the batches, so that a long replay neither leaves the bus idle nor overruns the receive queue.
#include "commands/replay.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <thread>

#include "candump_log.h"
#include "commands/command_support.h"
#include "input_file.h"
#include "platform/process.h"
#include "session.h"

namespace qlq::app {
namespace {

using Clock = std::chrono::steady_clock;

// A candump log of a day of a busy bus is a few GiB; longer replays are refused.
constexpr uintmax_t kMaxReplayFileSize = uintmax_t{4} << 30;
constexpr uint64_t kMaxReplaySpanMicros = uint64_t{86400} * 1000000;
constexpr uint32_t kMaxGapMs = 3600000;
constexpr uint32_t kMaxLoops = 1000000;
// Frames per write: a quarter of the device's transmit queue (256 frames), so that the queue still
// holds frames for the bus while the echoes are read between two writes.
constexpr size_t kWriteBatch = 64;
constexpr size_t kEchoBatch = 256;
// The bits a CAN frame of eight data bytes takes on the bus, stuffing included.
constexpr uint64_t kFrameBits = 130;
// The last write waits until every frame is on the bus; a device that takes no frame for this long
// is stuck.
constexpr uint32_t kWriteTimeoutMs = 5000;
// Echoes still missing this long after the last one arrived are taken as lost.
constexpr uint32_t kEchoTimeoutMs = 2000;
constexpr uint32_t kWaitSliceMs = 50;

// The longest candump log entry (a CAN FD frame of 64 bytes on a 15-character interface) is under
// 200 characters; a longer line is read no further, so that a huge line cannot take the memory.
constexpr size_t kMaxLogLineLength = 1024;

struct ReplayLog {
    std::vector<CanFrame> frames;
    size_t remote = 0, fd = 0, error = 0;  // skipped frames by kind
};

std::string Plural(uint64_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// "2 remote frames, 1 CAN FD frame" for the frames a replay skipped; "" when none.
std::string SkippedText(const ReplayLog& log) {
    std::string text;
    for (const auto& [n, what] : {std::pair<size_t, const char*>{log.remote, "remote frame"},
                                  {log.fd, "CAN FD frame"},
                                  {log.error, "error frame"}})
        if (n)
            text += (text.empty() ? "" : ", ") + Plural(n, what);
    return text;
}

// The next line of `in` without its line end, cut at kMaxLogLineLength characters (the rest is
// skipped; `cut` tells); false at the end of the input.
bool ReadLogLine(std::istream& in, std::string& line, bool& cut) {
    line.clear();
    cut = false;
    std::streambuf* buffer = in.rdbuf();
    int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof())
        return false;
    for (; c != std::char_traits<char>::eof() && c != '\n'; c = buffer->sbumpc()) {
        if (line.size() < kMaxLogLineLength)
            line += static_cast<char>(c);
        else
            cut = true;
    }
    return true;
}

// The frames of a candump log that pass `filters` and belong to `iface` ("" for any), in file
// order. Lines that do not start with "(" (comments, blank lines) are skipped, as canplayer skips
// them; a line that starts with "(" and is not a log entry ends the replay before it starts.
ReplayLog ReadReplay(const std::string& path, const std::vector<CanIdFilter>& filters,
                     const std::string& iface) {
    try {
        CheckInputFile(path, kMaxReplayFileSize);
    } catch (const std::runtime_error& e) {
        throw UsageError(e.what());
    }
    std::ifstream in(path);
    if (!in)
        throw UsageError("cannot open " + path + ": " + std::strerror(errno));
    ReplayLog log;
    std::string line, error;
    bool cut = false;
    for (size_t number = 1; ReadLogLine(in, line, cut); ++number) {
        if (line.empty() || line[0] != '(')
            continue;
        if (cut)
            throw UsageError(path + " line " + std::to_string(number) + ": longer than " +
                             std::to_string(kMaxLogLineLength) + " characters; no log entry is that long");
        if (line.back() == '\r')
            line.pop_back();
        CanFrame frame;
        LoggedFrameKind kind = LoggedFrameKind::kData;
        if (!ParseCandumpLine(line, frame, kind, &error))
            throw UsageError(path + " line " + std::to_string(number) + ": " + error);
        if (!iface.empty() && frame.interface != iface)
            continue;
        if (kind != LoggedFrameKind::kData) {
            ++(kind == LoggedFrameKind::kRemote ? log.remote
               : kind == LoggedFrameKind::kFd   ? log.fd
                                                : log.error);
            continue;
        }
        const std::vector<CanFrame>& frames = log.frames;
        if (!frames.empty() && frame.micros < frames.front().micros)
            throw UsageError(path + " line " + std::to_string(number) +
                             ": time stamp before the first frame's");
        if (!frames.empty() && frame.micros - frames.front().micros > kMaxReplaySpanMicros)
            throw UsageError(path + " line " + std::to_string(number) +
                             ": time stamp more than a day after the first frame's");
        if (PassesFilters(filters, frame))
            log.frames.push_back(std::move(frame));
    }
    if (in.bad())
        throw UsageError("cannot read " + path + ": " + std::strerror(errno));
    if (log.frames.empty()) {
        std::string why = filters.empty() ? "" : " that pass --filter";
        if (!iface.empty())
            why += (why.empty() ? " of interface " : " and belong to interface ") + iface;
        const std::string skipped = SkippedText(log);
        throw UsageError(path + " has no frames to replay" + why +
                         (skipped.empty() ? "" : " (only " + skipped + ")"));
    }
    return log;
}

// When each frame is due. By the log's time stamps (counted on over the loops: frame 0 of the
// second loop is frames.size(), due when the first loop's last frame was), all at once with
// --ignore-timestamps, or each --gap after the one before it was written.
class ReplayTiming {
  public:
    ReplayTiming(const std::vector<CanFrame>& frames, std::optional<uint32_t> gapMs, bool ignoreTimestamps)
        : frames_(frames), gapMs_(gapMs), ignoreTimestamps_(ignoreTimestamps) {}

    Clock::time_point Due(uint64_t index, Clock::time_point start, Clock::time_point lastWrite) const {
        if (gapMs_)
            return index == 0 ? start : lastWrite + std::chrono::milliseconds(*gapMs_);
        if (ignoreTimestamps_)
            return start;
        const uint64_t first = frames_.front().micros;
        const uint64_t span = frames_.back().micros - first;
        return start + std::chrono::microseconds(index / frames_.size() * span +
                                                 (frames_[index % frames_.size()].micros - first));
    }

  private:
    const std::vector<CanFrame>& frames_;
    std::optional<uint32_t> gapMs_;
    bool ignoreTimestamps_;
};

// The loopback echoes of the frames played: printed, and written to the log as they arrive.
class EchoReader {
  public:
    EchoReader(Channel& channel, std::ofstream* log, const std::string& logPath, const std::string& iface)
        : channel_(channel), log_(log), logPath_(logPath), iface_(iface), in_(kEchoBatch) {}

    // Reads what arrives within `waitMs`, and on until the device has no more; returns how many
    // echoes came.
    size_t Drain(uint32_t waitMs) {
        size_t echoes = 0, n = 0;
        do {
            n = channel_.Read(in_, waitMs);
            waitMs = 0;
            for (size_t i = 0; i < n; ++i) {
                if (!IsEcho(in_[i]))
                    continue;
                ++echoes;
                std::printf("%s\n", MessageLine(in_[i]).c_str());
                if (log_)
                    WriteLogLine(*log_, logPath_, in_[i], iface_, clock_.Stamp(in_[i].Timestamp));
            }
        } while (n == in_.size());
        if (echoes) {
            std::fflush(stdout);
            if (log_)
                log_->flush();
        }
        return echoes;
    }

  private:
    Channel& channel_;
    std::ofstream* log_;
    std::string logPath_;
    std::string iface_;
    LogClock clock_;
    std::vector<PASSTHRU_MSG> in_;
};

class ReplayPlayer {
  public:
    ReplayPlayer(Channel& channel, EchoReader* echoes, uint32_t baud)
        : channel_(channel),
          echoes_(echoes),
          batchTimeMs_(static_cast<uint32_t>(std::max<uint64_t>(1, kWriteBatch * kFrameBits * 1000 / baud))) {
    }

    // Plays `count` frames (frame i is frames[i % size]) at their due times; stops early on Ctrl+C.
    void Play(const std::vector<CanFrame>& frames, uint64_t count, const ReplayTiming& timing) {
        const Clock::time_point start = Clock::now();
        Clock::time_point lastWrite = start;
        std::vector<PASSTHRU_MSG> batch;
        batch.reserve(kWriteBatch);
        for (uint64_t next = 0; next < count && !InterruptRequested();) {
            const Clock::time_point now = Clock::now();
            const Clock::time_point due = timing.Due(next, start, lastWrite);
            if (now < due) {
                Wait(std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count());
                continue;
            }
            batch.clear();
            while (next < count && batch.size() < kWriteBatch &&
                   timing.Due(next, start, batch.empty() ? lastWrite : now) <= now)
                batch.push_back(FromCanFrame(frames[next++ % frames.size()]));
            WriteBatch(batch, next == count);
            lastWrite = Clock::now();
        }
    }

    // Waits (bounded) for the echoes of every frame sent.
    void AwaitEchoes() {
        Clock::time_point lastEcho = Clock::now();
        while (echoes_ && echoed_ < sent_ &&
               Clock::now() - lastEcho < std::chrono::milliseconds(kEchoTimeoutMs)) {
            if (const size_t n = echoes_->Drain(kWaitSliceMs)) {
                echoed_ += n;
                lastEcho = Clock::now();
            }
        }
    }

    uint64_t sent() const { return sent_; }
    uint64_t echoed() const { return echoed_; }

  private:
    // Until a frame is due: the echoes are read meanwhile, in slices short enough for Ctrl+C.
    void Wait(long long ms) {
        if (echoes_ && ms > 2)
            echoed_ += echoes_->Drain(static_cast<uint32_t>(std::min<long long>(ms - 1, kWaitSliceMs)));
        else
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::min<long long>(std::max(ms, 0LL), kWaitSliceMs)));
    }

    // Writes without waiting for the bus, as much as the transmit queue takes; while it is full the
    // time of a batch on the bus passes before the next try. The last batch waits until it is on
    // the bus, so that nothing queued is lost when the channel is disconnected.
    void WriteBatch(std::vector<PASSTHRU_MSG>& batch, bool last) {
        size_t done = 0;
        Clock::time_point progress = Clock::now();
        while (done < batch.size()) {
            const size_t n =
                channel_.WriteSome(batch.data() + done, batch.size() - done, last ? kWriteTimeoutMs : 0);
            done += n;
            sent_ += n;
            if (echoes_)
                echoed_ += echoes_->Drain(0);
            if (n) {
                progress = Clock::now();
                continue;
            }
            if (Clock::now() - progress > std::chrono::milliseconds(kWriteTimeoutMs))
                throw SessionError("the device took no frame for " + std::to_string(kWriteTimeoutMs / 1000) +
                                   " s (is the bus stuck?)");
            if (InterruptRequested())
                return;
            Wait(batchTimeMs_);
        }
    }

    Channel& channel_;
    EchoReader* echoes_;
    uint32_t batchTimeMs_;
    uint64_t sent_ = 0;
    uint64_t echoed_ = 0;
};

// --loop N: 1 by default, 0 for "i" (for ever, as canplayer's -l i).
uint32_t LoopsOption(const Arguments& args) {
    const auto text = args.Option("loop");
    if (!text)
        return 1;
    if (*text == "i")
        return 0;
    const uint32_t loops = ParseUnsigned(*text, "--loop", kMaxLoops);
    if (loops == 0)
        throw UsageError("--loop must be above 0 (or i for ever)");
    return loops;
}

}  // namespace

std::vector<std::string> CanplayerSpellings(const std::vector<std::string>& words) {
    std::vector<std::string> spelled;
    for (const std::string& word : words)
        spelled.push_back(word == "-l"   ? "--loop"
                          : word == "-g" ? "--gap"
                          : word == "-t" ? "--ignore-timestamps"
                                         : word);
    return spelled;
}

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
    const uint32_t loops = LoopsOption(args);
    std::optional<uint32_t> gapMs;
    if (const auto gap = args.Option("gap"))
        gapMs = ParseUnsigned(*gap, "--gap", kMaxGapMs);
    const std::string iface = InterfaceOption(args);
    const ReplayLog replay = ReadReplay(path, filters, iface);
    const std::vector<CanFrame>& frames = replay.frames;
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
    EchoReader echoes(channel, logPath ? &log : nullptr, logPath.value_or(""),
                      iface.empty() ? "can0" : iface);
    ReplayPlayer player(channel, loopback ? &echoes : nullptr, baud);
    std::fprintf(stderr, "Replaying %s from %s on can at %u bit/s%s; Ctrl+C stops.\n",
                 Plural(frames.size(), "frame").c_str(), path.c_str(), baud,
                 loops == 1   ? ""
                 : loops == 0 ? ", for ever"
                              : (", " + std::to_string(loops) + " times").c_str());
    const Clock::time_point start = Clock::now();
    player.Play(frames, loops == 0 ? std::numeric_limits<uint64_t>::max() : uint64_t{loops} * frames.size(),
                ReplayTiming(frames, gapMs, args.Flag("ignore-timestamps")));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    player.AwaitEchoes();
    channel.Disconnect();
    device.Close();
    std::fprintf(stderr, "%s sent in %.3f s (%.0f frames/s)%s.\n", Plural(player.sent(), "frame").c_str(),
                 seconds, seconds > 0 ? double(player.sent()) / seconds : 0.0,
                 InterruptRequested() ? " (interrupted)" : "");
    const std::string skipped = SkippedText(replay);
    if (!skipped.empty())
        std::fprintf(stderr, "j2534: warning: skipped %s of the log (only classic data frames are sent).\n",
                     skipped.c_str());
    if (loopback && player.echoed() < player.sent())
        throw SessionError(std::to_string(player.sent() - player.echoed()) +
                           " of the frames sent came back without an echo");
    return 0;
}

}  // namespace qlq::app
