// The bridges to Linux CAN tools (j2534 slcan, j2534 socketcand) as their clients see them, beside
// the library used directly:
//   Rate: frames/s of q4sim's full bus (--flood, 3,846 frames/s at 500 kbit/s) arriving at the client,
//     against `j2534 monitor` printing the same bus.
//   Answer: the time from sending the OBD-II request 7DF 02 01 00 to reading the ECU's answer, through
//     each bridge and through PassThruWriteMsgs / PassThruReadMsgs in this process; what a bridge adds
//     is its time less the direct one (both ways, so an upper bound of what it adds to the answer).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_devices.h"

namespace qlq {
namespace {

// The port can be fixed because the bridge listens on the simulator's own loopback address.
constexpr int kSocketcandPort = 29536;
// One benchmark iteration reads this many frames; 500,000 bits/s over 3,846 frames/s is about 130
// bits a frame.
constexpr int kFramesPerRound = 3846;  // one second of the full bus
// Bounds a whole ReadUntil call, not a single read. A round at full rate takes about one second,
// so reaching this limit means that the stream stalled.
constexpr int kWaitMs = 10000;

// A program of the build run beside the benchmark; its standard output goes to a pipe when asked.
class Child {
  public:
    ~Child() { Stop(); }
    // False means that the pipe or the fork failed. A program that cannot be executed is not
    // noticed here: the child exits with 127, and the caller finds out when the expected output or
    // connection does not appear.
    bool Start(const std::vector<std::string>& argv, bool pipeOutput) {
        int out[2] = {-1, -1};
        if (pipeOutput && pipe(out) != 0)
            return false;
        pid_ = fork();
        if (pid_ == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(pipeOutput ? out[1] : null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            std::vector<char*> args;
            // execv wants writable, null-terminated strings, so args points into this copy, which
            // must stay alive and unchanged until the call. The path is used as given, without a
            // PATH search.
            std::vector<std::string> words = argv;
            for (std::string& w : words) args.push_back(&w[0]);
            args.push_back(nullptr);
            execv(args[0], args.data());
            // Reached only when execv fails. _exit skips the exit handlers and stream buffers that
            // the child inherited from the benchmark process.
            _exit(127);
        }
        if (pipeOutput) {
            // With the parent's write end closed, the pipe reports end of file once the program is
            // gone, and ReadUntil takes that as failure instead of waiting out its time.
            close(out[1]);
            output_ = out[0];
        }
        return pid_ > 0;
    }
    void Stop() {
        // The check matters because kill with -1 would signal every process it may reach. waitpid
        // blocks until the program has handled SIGINT and ended; resetting both members makes a
        // second Stop harmless.
        if (pid_ > 0) {
            kill(pid_, SIGINT);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
        if (output_ >= 0)
            close(output_);
        output_ = -1;
    }
    int output() const { return output_; }

  private:
    pid_t pid_ = -1;
    int output_ = -1;
};

std::vector<std::string> J2534(std::vector<std::string> args) {
    // The program path comes first, since Child::Start executes element 0; the library option
    // precedes the subcommand and its arguments.
    args.insert(args.begin(), {J2534_PATH, "--lib", QLQ432_LIBRARY_PATH});
    return args;
}

// Reads `fd` until `done` says the text so far (from which it may consume) is enough.
bool ReadUntil(int fd, std::string& text, const std::function<bool(std::string&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!done(text)) {
        pollfd p{fd, POLLIN, 0};
        // Polling in slices of 100 ms brings the loop back to the deadline check even when nothing
        // arrives.
        if (std::chrono::steady_clock::now() > deadline || poll(&p, 1, 100) < 0)
            return false;
        char buffer[65536];
        // A poll that ran out leaves revents 0 and appends nothing. When poll did report
        // something, a read of 0 bytes means that the other end closed.
        const ssize_t n = p.revents ? read(fd, buffer, sizeof buffer) : 0;
        if (n < 0 || (p.revents && n == 0))
            return false;
        text.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// Returns as soon as `wanted` is in the text. Whatever else came in the same read is dropped with
// the local string, so it suits dialogues where the next bytes follow a new request.
bool ReadText(int fd, const std::string& wanted) {
    std::string text;
    return ReadUntil(fd, text, [&](std::string& t) { return t.find(wanted) != std::string::npos; });
}

// Counts the lines holding `marker` until `count` of them came; the rest of a partial line is kept.
bool CountLines(int fd, const std::string& marker, int count, char lineEnd) {
    int seen = 0;
    std::string text;
    return ReadUntil(fd, text, [&](std::string& t) {
        // Only text up to the last line end is searched. With "t5A0...\rt5A" the first frame is
        // counted and "t5A" stays until its rest arrives, so a marker cut by a read is neither
        // missed nor counted twice.
        const size_t end = t.rfind(lineEnd);
        if (end != std::string::npos) {
            for (size_t at = t.find(marker); at != std::string::npos && at < end; at = t.find(marker, at + 1))
                ++seen;
            t.erase(0, end + 1);
        }
        return seen >= count;
    });
}

// The bridge was started a moment ago and may not be listening yet, so refused connections are
// tried again, up to 200 times with 20 ms between them, about 4 seconds. Returns -1 after that.
int ConnectTcp(const std::string& address, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &where.sin_addr);
    // Without TCP_NODELAY the kernel could hold back a small request, and that delay would show up
    // in the answer times.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0)
            return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    close(fd);
    return -1;
}

// A pass filter's mask and pattern that let every CAN identifier through.
PASSTHRU_MSG PassEverything() {
    PASSTHRU_MSG msg{};
    msg.ProtocolID = CAN;
    msg.DataSize = 4;
    return msg;
}

enum class Bridge { kSlcan, kSocketcand };

// q4sim, a bridge on it and a raw client of the bridge with the bus open.
class BridgeSession {
  public:
    // The client side closes first. The members then go in reverse order, so child_ stops the
    // bridge while sim_ is still running.
    ~BridgeSession() {
        if (fd_ >= 0)
            close(fd_);
        unlink(link_.c_str());
    }
    bool Start(Bridge bridge, const std::vector<std::string>& simArgs, std::string* error) {
        bridge_ = bridge;
        const auto started = sim_.Start(simArgs);
        // The comma expression stores the text and then returns false.
        if (!started)
            return *error = started.message(), false;
        // The process id keeps benchmark processes running at the same time from sharing a link.
        link_ = "/tmp/qlq432-bench-tty-" + std::to_string(getpid());
        if (!child_.Start(bridge == Bridge::kSlcan
                              ? J2534({"slcan", sim_.TcpDataPort(), "--link", link_})
                              : J2534({"socketcand", sim_.TcpDataPort(), "--listen",
                                       sim_.address() + ":" + std::to_string(kSocketcandPort)}),
                          false))
            return *error = "cannot start the bridge", false;
        if (bridge == Bridge::kSlcan) {
            // The link appears only once the bridge is up, so opening it is retried for about 10
            // seconds. O_NOCTTY keeps the terminal from becoming this process's controlling one.
            for (int attempt = 0; attempt < 500 && fd_ < 0; ++attempt) {
                fd_ = open(link_.c_str(), O_RDWR | O_NOCTTY);
                if (fd_ < 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // S6 selects 500 kbit/s and O opens the channel. slcan acknowledges a command with a
            // carriage return, so two in a row mean that both were accepted.
            if (fd_ < 0 || !Send("S6\rO\r") || !ReadText(fd_, "\r\r"))
                return *error = "the slcan bridge did not open the bus", false;
        } else {
            fd_ = ConnectTcp(sim_.address(), kSocketcandPort);
            // The order is fixed by the socketcand protocol: greeting, open, then raw mode. Each
            // reply is awaited before the next command, because ReadText may discard what follows
            // the reply it looks for.
            if (fd_ < 0 || !ReadText(fd_, "< hi >") || !Send("< open can0 >") || !ReadText(fd_, "< ok >") ||
                !Send("< rawmode >") || !ReadText(fd_, "< ok >"))
                return *error = "the socketcand bridge did not take the client", false;
            // The server holds frames back for a moment after the rawmode answer; the timed rounds
            // start after that.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return true;
    }
    bool Send(const std::string& text) {
        // A partial write counts as failure; the requests are a few dozen bytes at most.
        return write(fd_, text.data(), text.size()) == ssize_t(text.size());
    }
    bool Request() {
        // Both forms hold identifier 7DF, length 8 and the data 02 01 00 padded with zeros; slcan
        // runs the digits together, socketcand separates them with spaces.
        return Send(bridge_ == Bridge::kSlcan ? "t7DF80201000000000000\r" : "< send 7DF 8 2 1 0 0 0 0 0 0 >");
    }
    std::string AnswerMarker() const { return bridge_ == Bridge::kSlcan ? "t7E8" : "< frame 7E8 "; }
    std::string FloodMarker() const { return bridge_ == Bridge::kSlcan ? "t5A0" : "< frame 5A0 "; }
    // socketcand messages have no newline, so the closing bracket ends them.
    char lineEnd() const { return bridge_ == Bridge::kSlcan ? '\r' : '>'; }
    int fd() const { return fd_; }

  private:
    Bridge bridge_ = Bridge::kSlcan;
    Q4SimProcess sim_;
    Child child_;
    std::string link_;
    int fd_ = -1;
};

void RateThroughBridge(benchmark::State& state, Bridge bridge) {
    BridgeSession session;
    std::string error;
    if (!session.Start(bridge, {"--flood"}, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    // The simulator floods the bus by itself, so an iteration sends nothing and just reads the
    // next 3,846 frames; the item count turns the elapsed time into frames/s.
    for (auto _ : state)
        if (!CountLines(session.fd(), session.FloodMarker(), kFramesPerRound, session.lineEnd())) {
            state.SkipWithError("the flood stopped");
            return;
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFramesPerRound);
}

void RateThroughMonitor(benchmark::State& state) {
    Q4SimProcess sim;
    const auto started = sim.Start({"--flood"});
    // Declared after sim, so the monitor is stopped before its simulator goes away.
    Child monitor;
    if (!started || !monitor.Start(J2534({"monitor", sim.TcpDataPort(), "--protocol", "can"}), true)) {
        state.SkipWithError("cannot start q4sim and the monitor");
        return;
    }
    for (auto _ : state)
        if (!CountLines(monitor.output(), " 000005A0 ", kFramesPerRound, '\n')) {
            state.SkipWithError("the flood stopped");
            return;
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFramesPerRound);
}

void AnswerThroughBridge(benchmark::State& state, Bridge bridge) {
    BridgeSession session;
    std::string error;
    if (!session.Start(bridge, {}, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state)
        if (!session.Request() || !ReadText(session.fd(), session.AnswerMarker())) {
            state.SkipWithError("no answer");
            return;
        }
}

void AnswerDirect(benchmark::State& state) {
    LibraryDevice device;
    std::string error;
    const PassThruFunctions& api = Library();
    PASSTHRU_MSG mask = PassEverything(), pattern = PassEverything();
    unsigned long filterId = 0;
    // ConnectCan(false) installs no filter, so a pass-all one is added here to let the ECU's
    // answer through. If that step fails, error is still empty and the fixed text is used.
    if (!device.Start({}, &error) || !device.ConnectCan(false, &error) ||
        api.PassThruStartMsgFilter(device.channelId(), PASS_FILTER, &mask, &pattern, nullptr, &filterId) !=
            STATUS_NOERROR) {
        state.SkipWithError(error.empty() ? "pass filter refused" : error.c_str());
        return;
    }
    PASSTHRU_MSG request{};
    request.ProtocolID = CAN;
    // The first four bytes are the identifier 7DF, big-endian, followed by the same 8 data bytes
    // that the bridges are given.
    const uint8_t bytes[] = {0x00, 0x00, 0x07, 0xDF, 0x02, 0x01, 0x00, 0, 0, 0, 0, 0};
    std::memcpy(request.Data, bytes, sizeof bytes);
    request.DataSize = sizeof bytes;
    for (auto _ : state) {
        // A fresh copy for each round, because the read below overwrites msg.
        PASSTHRU_MSG msg = request;
        unsigned long count = 1;
        if (api.PassThruWriteMsgs(device.channelId(), &msg, &count, 1000) != STATUS_NOERROR) {
            state.SkipWithError("PassThruWriteMsgs failed");
            return;
        }
        for (bool answered = false; !answered;) {
            count = 1;
            const long status = api.PassThruReadMsgs(device.channelId(), &msg, &count, 1000);
            if (status != STATUS_NOERROR || count != 1) {
                state.SkipWithError("no answer");
                return;
            }
            // Bytes 2 and 3 are the low half of the identifier, 7E8 for the answer. Other messages
            // are read and passed over, and each read has its own 1,000 ms limit.
            answered = msg.Data[2] == 0x07 && msg.Data[3] == 0xE8;
        }
    }
}

// Real time is used because much of the work happens in other processes and in waiting, which this
// process's CPU time would not show.
BENCHMARK_CAPTURE(RateThroughBridge, slcan, Bridge::kSlcan)
    ->Name("CanBridge/Rate/slcan")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RateThroughBridge, socketcand, Bridge::kSocketcand)
    ->Name("CanBridge/Rate/socketcand")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(RateThroughMonitor)->Name("CanBridge/Rate/monitor")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AnswerThroughBridge, slcan, Bridge::kSlcan)
    ->Name("CanBridge/Answer/slcan")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(AnswerThroughBridge, socketcand, Bridge::kSocketcand)
    ->Name("CanBridge/Answer/socketcand")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(AnswerDirect)->Name("CanBridge/Answer/direct")->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qlq
