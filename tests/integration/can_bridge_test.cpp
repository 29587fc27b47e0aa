// The bridges to the Linux CAN world end to end: Debian's python-can through `j2534 slcan` and
// `j2534 socketcand` against q4sim (whose --can-log shows what reached the bus), raw clients for the
// faults, and tshark reading the capture of `j2534 monitor --pcap`.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/program_run.h"
#include "support/q4sim_process.h"

namespace qlq {
namespace {

using std::chrono::seconds;

constexpr const char* kDebianPython = "/usr/bin/python3";  // the one with python3-can
// The bridge listens on this port at the simulator's own address, and the clients connect to that
// same pair, so Start, PythonCan, OpenRaw and the flooding client must all use this one constant.
constexpr int kSocketcandPort = 29536;

// Puts the program and its --lib option in front of the subcommand. The list is taken by value, so
// the caller's arguments stay as they were.
std::vector<std::string> J2534(std::vector<std::string> args) {
    args.insert(args.begin(), {J2534_PATH, "--lib", QLQ432_LIBRARY_PATH});
    return args;
}

std::string Describe(const ProgramOutput& r) {
    return "stdout:\n" + r.out + "stderr:\n" + r.err;
}

// A file that cannot be opened gives an empty list, not an error, so a log may be polled before it
// exists.
std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The frames of a candump log line by line as "ID#DATA".
std::vector<std::string> LoggedFrames(const std::string& path, const std::string& idPrefix = "") {
    std::vector<std::string> frames;
    for (const std::string& line : Lines(path)) {
        // The frame is what follows the last space: "(1.000000) can0 7DF#0201" gives "7DF#0201".
        // In a line without a space rfind returns npos, npos + 1 wraps to 0, and the whole line is
        // taken. An empty idPrefix matches every line.
        const size_t space = line.rfind(' ');
        const std::string frame = line.substr(space + 1);
        if (frame.compare(0, idPrefix.size(), idPrefix) == 0)
            frames.push_back(frame);
    }
    return frames;
}

// Checks the condition before the clock, so it is tried at least once and a true one costs no
// sleep. The bound is looked at only between tries: a condition that runs a program can overrun it
// by that program's time.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A client of a bridge below python-can: the bytes as they are on the terminal or the connection.
class RawClient {
  public:
    // Closing is all that happens here; no closing command of the protocol is sent. The test of a
    // client that vanishes depends on that.
    ~RawClient() { Close(); }
    bool OpenTerminal(const std::string& path) {
        // O_NOCTTY keeps the bridge's terminal from becoming the controlling terminal of the test
        // process.
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY);
        return fd_ >= 0;
    }
    // The address must be numeric IPv4, since inet_pton resolves no names. After a failed connect
    // the socket stays in fd_ until Close.
    bool Connect(const std::string& address, int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address.c_str(), &where.sin_addr);
        return fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    }
    void Send(const std::string& text) {
        // A short write fails here just as an error does. The fatal assertion returns from Send
        // only; the calling test runs on and fails at a later check.
        ASSERT_EQ(write(fd_, text.data(), text.size()), ssize_t(text.size()));
    }
    // Reads until what came (from the start) satisfies `enough`, within `bound`.
    bool ReadUntil(const std::function<bool(const std::string&)>& enough, std::chrono::milliseconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        // The predicate sees everything received since the client was opened and is asked before
        // the first read, so text that came earlier can satisfy it without waiting. To wait for
        // something new, the caller must ask for a longer sequence or a higher count.
        while (!enough(received_)) {
            // The time left is worked out anew in each round, so a steady trickle of bytes cannot
            // stretch the wait beyond the bound.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            // The test for no time left has to come first: a negative timeout would make poll wait
            // without end.
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char buffer[4096];
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            // Zero means that the other side closed the connection; as with an error, no more text
            // can come.
            if (n <= 0)
                return false;
            received_.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    bool ReadText(const std::string& text, std::chrono::milliseconds bound = seconds(10)) {
        return ReadUntil([&](const std::string& r) { return r.find(text) != std::string::npos; }, bound);
    }
    const std::string& received() const { return received_; }
    void Close() {
        if (fd_ >= 0)
            close(fd_);
        // Marks the descriptor as gone, so that the destructor after an explicit Close does not
        // close a number that may belong to another file by then.
        fd_ = -1;
    }

  private:
    int fd_ = -1;
    std::string received_;
};

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Goes on behind each match, so matches do not overlap. The text looked for must not be empty:
    // it would be found at the same place for ever.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// One bridge: q4sim with its bus log, `j2534 slcan` or `j2534 socketcand` on it.
class CanBridge : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side apart. Tests within one
        // process get the same names again, which is why TearDown removes the bus log: old frames
        // could otherwise satisfy the next test.
        const std::string base = ::testing::TempDir() + "qlq432-bridge-" + std::to_string(getpid()) + "-";
        link_ = base + "ttyQ4";
        busLog_ = base + "bus.log";
    }
    void TearDown() override { unlink(busLog_.c_str()); }

    bool slcan() const { return GetParam() == "slcan"; }

    ::testing::AssertionResult Start(std::vector<std::string> simArgs = {}) {
        // The simulator has to run before the bridge's arguments are built, because its data port
        // and address go into them.
        simArgs.insert(simArgs.end(), {"--can-log", busLog_});
        auto started = sim_.Start(simArgs);
        if (!started)
            return started;
        const std::vector<std::string> args =
            slcan() ? J2534({"slcan", sim_.TcpDataPort(), "--link", link_})
                    : J2534({"socketcand", sim_.TcpDataPort(), "--listen",
                             sim_.address() + ":" + std::to_string(kSocketcandPort)});
        started = bridge_.Start(args);
        if (!started)
            return started;
        // The bridge prints this once it is up; a client started earlier could find no link or no
        // listening port. On failure, Wait collects the bridge's output for the message.
        if (!bridge_.WaitForOutput("Ctrl+C stops.", seconds(20)))
            return ::testing::AssertionFailure() << "the bridge did not start:\n"
                                                 << Describe(bridge_.Wait(seconds(5)));
        return ::testing::AssertionSuccess();
    }

    ProgramOutput PythonCan(const std::vector<std::string>& action) {
        std::vector<std::string> args{kDebianPython, CAN_CLIENT_SCRIPT};
        if (slcan())
            args.insert(args.end(), {"slcan", link_});
        else
            args.insert(args.end(), {"socketcand", sim_.address(), std::to_string(kSocketcandPort)});
        args.insert(args.end(), action.begin(), action.end());
        return RunProgram(args);
    }

    // A raw client with the bus open: slcan's O answered, socketcand's raw mode on.
    void OpenRaw(RawClient& client) {
        // The assertions in this helper end only the helper, not the test that called it.
        if (slcan()) {
            ASSERT_TRUE(client.OpenTerminal(link_)) << link_;
            client.Send("S6\rO\r");
            // Two commands went out together, S6 for the bit rate and O to open, and each is
            // answered by a carriage return, hence two in a row.
            ASSERT_TRUE(client.ReadText("\r\r")) << client.received();
        } else {
            ASSERT_TRUE(client.Connect(sim_.address(), kSocketcandPort));
            ASSERT_TRUE(client.ReadText("< hi >"));
            client.Send("< open can0 >");
            ASSERT_TRUE(client.ReadText("< ok >"));
            client.Send("< rawmode >");
            // The first answer is still in the received text, so waiting for a single "< ok >"
            // would succeed at once. Both answers in a row show that rawmode was accepted too.
            ASSERT_TRUE(client.ReadText("< ok >< ok >"));
        }
    }

    // The bus log's frames, once it holds `count` of those beginning with `idPrefix`.
    std::vector<std::string> WaitForBusFrames(const std::string& idPrefix, size_t count) {
        // The result of the wait is left unused: on a timeout the frames that did arrive are
        // returned, and the caller's comparison shows what is lacking. More than `count` frames
        // may come back as well, so that comparison also catches duplicates logged by then.
        WaitFor([&] { return LoggedFrames(busLog_, idPrefix).size() >= count; }, seconds(60));
        return LoggedFrames(busLog_, idPrefix);
    }

    Q4SimProcess sim_;
    ProgramRun bridge_;
    std::string link_, busLog_;
};

// The parameter serves as the test name's suffix, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Bridges, CanBridge, ::testing::Values("slcan", "socketcand"),
                         [](const auto& info) { return info.param; });

TEST_P(CanBridge, PythonCanReceivesTheTrafficAndGetsTheEcusAnswer) {
    ASSERT_TRUE(Start({"--traffic"}));
    const ProgramOutput r = PythonCan({"traffic"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.out.find("periodic 0C9 1E5 3C1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("answer 7E8 06 41 00 18 1A 80 11 AA\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("answer 7E9 06 41 00"), std::string::npos) << r.out;
    if (slcan()) {
        EXPECT_NE(r.out.find("version (1, 4)\n"), std::string::npos) << r.out;  // q4sim's firmware 1.4.2
        EXPECT_NE(r.out.find("serial 0001\n"), std::string::npos) << r.out;     // of Q4S000001
    }
    // The request went on the bus once, as python-can gave it.
    EXPECT_EQ(WaitForBusFrames("7DF#", 1), std::vector<std::string>{"7DF#0201000000000000"});
}

TEST_P(CanBridge, BurstOfTenThousandFramesReachesTheBusCompleteAndInOrder) {
    constexpr size_t kFrames = 10000;
    ASSERT_TRUE(Start());
    const ProgramOutput r = PythonCan({"burst", std::to_string(kFrames)});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    const std::vector<std::string> frames = WaitForBusFrames("321#", kFrames);
    ASSERT_EQ(frames.size(), kFrames);
    for (size_t n = 0; n < kFrames; ++n) {
        char expected[32];
        // Four hex digits of the number and twelve zeros make eight data bytes: frame 9999 is
        // "321#270F000000000000". Comparing by index finds loss, duplicates and wrong order alike.
        std::snprintf(expected, sizeof expected, "321#%04zX000000000000", n);
        ASSERT_EQ(frames[n], expected) << "frame " << n;
    }
}

// A full bus, 3,846 frames/s at 500 kbit/s, reaches the client without a gap in the numbering. The
// client reads the bytes itself: python-can's slcan reader takes one byte per call and, on a loaded
// machine, never leaves its read loop while bytes keep coming.
TEST_P(CanBridge, FullBusReachesTheClientWithoutLoss) {
    constexpr size_t kFrames = 10000;
    ASSERT_TRUE(Start({"--flood"}));
    RawClient client;
    OpenRaw(client);
    // slcan: t5A08NNNNNNNN00000000, socketcand: < frame 5A0 SECONDS.MICROS NNNNNNNN00000000 >
    const std::string marker = slcan() ? "t5A08" : "< frame 5A0 ";
    ASSERT_TRUE(
        client.ReadUntil([&](const std::string& r) { return Count(r, marker) > kFrames; }, seconds(90)))
        << Count(client.received(), marker) << " frames";
    std::vector<unsigned long> numbers;
    const std::string& text = client.received();
    for (size_t at = text.find(marker); numbers.size() < kFrames; at = text.find(marker, at + 1)) {
        // In slcan the number follows the marker directly: "t5A080000002A00000000" gives 0x2A, 42.
        // In socketcand the time stamp stands between them, so the position moves behind the next
        // space.
        size_t number = at + marker.size();
        if (!slcan())
            number = text.find(' ', number) + 1;
        numbers.push_back(std::stoul(text.substr(number, 8), nullptr, 16));
    }
    // Only the step from one frame to the next is checked, not the first number, as the flood may
    // be running before the client has opened the bus.
    for (size_t i = 1; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << "frame " << i;
}

TEST_P(CanBridge, ClientThatLeavesWithoutClosingIsFollowedByTheNextOne) {
    ASSERT_TRUE(Start({"--traffic"}));
    {
        // The inner scope ends the client's life while traffic is flowing; the frame awaited below
        // proves that it was being served.
        RawClient vanishing;
        OpenRaw(vanishing);
        ASSERT_TRUE(vanishing.ReadText(slcan() ? "t0C9" : "< frame 0C9 "));
    }
    // The second round shows that the bridge is also ready again after a python-can session.
    for (int round = 0; round < 2; ++round) {
        const ProgramOutput r = PythonCan({"traffic"});
        ASSERT_EQ(r.exitCode, 0) << "round " << round << "\n" << Describe(r);
    }
}

TEST_P(CanBridge, MalformedCommandsAreRefusedAndNothingReachesTheBus) {
    ASSERT_TRUE(Start());
    RawClient client;
    std::vector<std::string> malformed;
    if (slcan()) {
        ASSERT_TRUE(client.OpenTerminal(link_));
        client.Send("t1230\r");  // before O
        ASSERT_TRUE(client.ReadText("\a"));
        client.Send("O\r");
        // The bell belongs to the frame refused before O, the carriage return to O itself. That
        // bell stays in the received text, hence the 1 added to the count below.
        ASSERT_TRUE(client.ReadText("\a\r"));
        // Among these are an identifier cut short, a length of 9, fewer and more data digits than
        // the length says ("t7FF2AA", "t7FF1AAB"), an 11-bit identifier above 7FF, a digit that is
        // not hex, and S6 while the channel is open. Each line has to bring exactly one bell.
        malformed = {"t12",
                     "t1239AABBCCDDEEFF0011",
                     "t7FF2AA",
                     "t7FF1AAB",
                     "t8000",
                     "t12G0",
                     "T2000000000",
                     "T123450",
                     "r1230",
                     "R123456780",
                     "L",
                     "S6",
                     "X",
                     "OO",
                     "t123" + std::string(40, '0')};
        for (const std::string& line : malformed) client.Send(line + "\r");
        ASSERT_TRUE(client.ReadUntil(
            [&](const std::string& r) { return Count(r, "\a") == 1 + malformed.size(); }, seconds(10)))
            << client.received();
        client.Send("t7FF0\r");
    } else {
        ASSERT_TRUE(client.Connect(sim_.address(), kSocketcandPort));
        // Three messages in one write, each to be refused: a send and a rawmode without an open
        // bus, and an open of a bus with another name.
        client.Send("< send 123 1 00 >< open can9 >< rawmode >");  // before open: refused
        ASSERT_TRUE(
            client.ReadUntil([](const std::string& r) { return Count(r, "< error ") == 3; }, seconds(10)))
            << client.received();
        client.Send("< open can0 >< rawmode >");
        ASSERT_TRUE(client.ReadText("< ok >< ok >"));
        // Among these are a length of 9, a length of 2 with one byte, a byte above FF, an
        // identifier beyond 29 bits and a second open. The three errors from before the open are
        // still in the received text and are added to the count below.
        malformed = {"< send 7DF 9 >",
                     "< send xyz 1 00 >",
                     "< send 123 2 00 >",
                     "< send 123 1 100 >",
                     "< send 123 1 0G >",
                     "< send 20000000 0 >",
                     "< send >",
                     "< bcmmode >",
                     "< open can0 >",
                     "< >",
                     "< send 123 1 " + std::string(80, '0') + " >"};
        for (const std::string& message : malformed) client.Send(message);
        ASSERT_TRUE(client.ReadUntil(
            [&](const std::string& r) { return Count(r, "< error ") == 3 + malformed.size(); }, seconds(10)))
            << client.received();
        client.Send("< send 7FF 0 >");
    }
    // A good frame after them all is the only one on the bus.
    EXPECT_EQ(WaitForBusFrames("", 1), std::vector<std::string>{"7FF#"});
}

TEST_P(CanBridge, DeviceLostMidBridgeEndsItWithAnErrorAndRemovesTheLink) {
    ASSERT_TRUE(Start({"--traffic"}));
    RawClient client;
    OpenRaw(client);
    ASSERT_TRUE(client.ReadText(slcan() ? "t0C9" : "< frame 0C9 "));
    sim_.Stop();
    // No signal is sent to the bridge: it has to notice the loss and end by itself.
    const ProgramOutput r = bridge_.Wait(seconds(60));
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(std::regex_search(r.err, std::regex("ERROR: lost the device: PassThru"))) << r.err;
    struct stat info {};
    // lstat looks at the link itself. stat would follow it and also fail for a link left dangling,
    // which would hide the very thing tested. With socketcand no link was asked for, so this holds
    // there anyway.
    EXPECT_NE(lstat(link_.c_str(), &info), 0) << "the link is left behind";
}

// What only socketcand has: several clients on one bus.
class SharedBus : public CanBridge {};
// The derived fixture has its own parameter list, so its tests run for socketcand alone while
// using the helpers of CanBridge.
INSTANTIATE_TEST_SUITE_P(Bridges, SharedBus, ::testing::Values("socketcand"),
                         [](const auto& info) { return info.param; });

TEST_P(SharedBus, ClientsShareTheChannelAndEachSeesTheBus) {
    ASSERT_TRUE(Start({"--traffic"}));
    RawClient first, second;
    OpenRaw(first);
    OpenRaw(second);
    first.Send("< send 123 1 01 >");
    second.Send("< send 124 1 02 >");
    for (RawClient* client : {&first, &second})
        ASSERT_TRUE(client->ReadText("< frame 3C1 ")) << client->received();
    // The prefix "12" selects both identifiers, 123 and 124, in one call.
    EXPECT_EQ(WaitForBusFrames("12", 2), (std::vector<std::string>{"123#01", "124#02"}));
    // One leaving leaves the other served.
    first.Close();
    ASSERT_TRUE(
        second.ReadUntil([](const std::string& r) { return Count(r, "< frame 3C1 ") >= 3; }, seconds(10)));
}

// A client that asks and asks but never reads what it is told: the bridge drops it rather than
// keep its answers without bound, and goes on serving the others.
TEST_P(SharedBus, ClientThatNeverReadsItsAnswersIsDisconnected) {
    ASSERT_TRUE(Start({"--traffic"}));
    RawClient reader;
    OpenRaw(reader);
    // A plain socket instead of RawClient, whose Send would fail the test as soon as the bridge
    // cuts the connection, which is the expected end here.
    const int flooder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(kSocketcandPort);
    inet_pton(AF_INET, sim_.address().c_str(), &where.sin_addr);
    ASSERT_EQ(connect(flooder, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    std::string echoes;
    // 8192 requests of 6 bytes make 48 KB for each send.
    for (int i = 0; i < 8192; ++i) echoes += "<echo>";
    // 64 MB of requests, far more than the bridge may hold in answers; it may cut us off sooner.
    for (size_t sent = 0; sent < (size_t(64) << 20);) {
        // Without MSG_NOSIGNAL, writing to the connection after the bridge has dropped it would
        // raise SIGPIPE and end the test process.
        const ssize_t n = send(flooder, echoes.data(), echoes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    EXPECT_TRUE(bridge_.WaitForOutput("does not read its answers; disconnected.", seconds(30)));
    close(flooder);
    // Frames this client has already read are counted first, so that they cannot satisfy the wait
    // that follows.
    const size_t seen = Count(reader.received(), "< frame 3C1 ");
    EXPECT_TRUE(reader.ReadUntil([&](const std::string& r) { return Count(r, "< frame 3C1 ") > seen + 2; },
                                 seconds(10)));
}

TEST(CanBridgeOptions, BadArgumentsAreRefusedBeforeTheDeviceIsOpened) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"slcan", "tcp://127.0.0.1"}, "--link PATH is required"},
        {{"slcan", "tcp://127.0.0.1", "--link", "/tmp/x", "--bitrate", "0"}, "--bitrate must be above 0"},
        {{"socketcand", "tcp://127.0.0.1", "--listen", "localhost:29536"}, "--listen is ADDRESS:PORT"},
        {{"socketcand", "tcp://127.0.0.1", "--listen", "127.0.0.1:70000"}, "--listen port"},
        {{"socketcand", "tcp://127.0.0.1", "--bus", "can 0"}, "--bus is a name"},
        {{"monitor", "tcp://127.0.0.1", "--protocol", "iso15765", "--pcap", "/tmp/x.pcap"},
         "use --protocol can"},
    };
    for (const auto& c : cases) {
        const ProgramOutput r = RunProgram(J2534(c.args));
        // Exit code 2 stands for refused arguments, as distinct from the 1 of a bridge that lost
        // its device. No simulator is started for these cases.
        EXPECT_EQ(r.exitCode, 2) << c.message << "\n" << Describe(r);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST(CanBridgeOptions, SocketcandHelpSaysTheProtocolHasNoAuthentication) {
    const ProgramOutput r = RunProgram(J2534({"socketcand", "--help"}));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("no authentication"), std::string::npos) << r.out;
}

// tshark reads the capture of a monitor run frame for frame as the candump log of the same run:
// the same time stamps, identifiers and data.
TEST(MonitorCapture, TsharkReadsThePcapAsTheCandumpLogOfTheRun) {
    Q4SimProcess sim;
    ASSERT_TRUE(sim.Start({"--traffic"}));
    const std::string base = ::testing::TempDir() + "qlq432-capture-" + std::to_string(getpid());
    const std::string log = base + ".log", pcap = base + ".pcap", home = base + "-home";
    ProgramOutput r = RunProgram(J2534(
        {"monitor", sim.TcpDataPort(), "--protocol", "can", "--count", "40", "--log", log, "--pcap", pcap}));
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    mkdir(home.c_str(), 0700);
    // Its own HOME, so that no preferences of the machine's user change what it prints.
    r = RunProgram({"/usr/bin/env", "HOME=" + home, "tshark", "-r", pcap, "-T", "fields", "-e",
                    "frame.time_epoch", "-e", "can.id", "-e", "can.flags.xtd", "-e", "data.data"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    std::vector<std::string> fromCapture;
    std::istringstream fields(r.out);
    for (std::string line; std::getline(fields, line);) {
        std::istringstream in(line);
        std::string time, id, extended, data;
        in >> time >> id >> extended >> data;
        // Rebuilds a candump line from the fields. tshark gives nanoseconds, so the last three
        // digits are cut to leave microseconds, and a decimal identifier: 201 becomes "0C9".
        // Extended identifiers get eight digits, as in the log. A frame without data leaves `data`
        // empty and the line ends at the "#".
        char frame[64];
        std::snprintf(frame, sizeof frame, extended == "1" ? "(%s) can0 %08lX#" : "(%s) can0 %03lX#",
                      time.substr(0, time.size() - 3).c_str(), std::stoul(id));
        // The log has its hex digits in upper case. The cast to unsigned char is needed because
        // toupper is undefined for negative values.
        for (char& c : data) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        fromCapture.push_back(frame + data);
    }
    const std::vector<std::string> logged = Lines(log);
    // Checked separately because two empty lists would also compare equal.
    EXPECT_EQ(logged.size(), 40u);
    EXPECT_EQ(fromCapture, logged);
    unlink(log.c_str());
    unlink(pcap.c_str());
    rmdir(home.c_str());
}

// slcand makes the bridge a SocketCAN interface; it needs the kernel's slcan module and the rights to
// create a network interface.
TEST(SlcanKernel, SlcandMakesTheBridgeASocketcanInterface) {
    struct stat info {};
    if (stat("/sys/module/slcan", &info) != 0)
        GTEST_SKIP() << "the kernel has no slcan module loaded: slcand is not tested here";
    if (geteuid() != 0)
        GTEST_SKIP() << "creating a network interface needs root: slcand is not tested here";
    Q4SimProcess sim;
    ASSERT_TRUE(sim.Start({"--traffic"}));
    const std::string link = ::testing::TempDir() + "qlq432-slcand-" + std::to_string(getpid());
    ProgramRun bridge;
    ASSERT_TRUE(bridge.Start(J2534({"slcan", sim.TcpDataPort(), "--link", link})));
    ASSERT_TRUE(bridge.WaitForOutput("Ctrl+C stops.", seconds(20)));
    // Linux allows 15 characters in an interface name. Four digits of the process id keep it
    // within that: 123456 gives "q4slc3456".
    const std::string iface = "q4slc" + std::to_string(getpid() % 10000);
    ProgramRun slcand;
    // With -F slcand stays in the foreground, so the SIGTERM below reaches the process that holds
    // the terminal.
    ASSERT_TRUE(slcand.Start({"slcand", "-F", "-o", "-c", "-s6", link, iface}));
    // The interface appears some time after slcand starts; until then `ip` fails and is simply run
    // again.
    ASSERT_TRUE(WaitFor(
        [&] {
            return RunProgram({"ip", "link", "set", iface, "up"}).exitCode == 0;
        },
        seconds(10)));
    const ProgramOutput dump = RunProgram({"candump", "-n", "10", iface}, seconds(20));
    // slcand is stopped before the bridge, so that the terminal still exists while it lets go of
    // it. The results are checked only after both have been stopped.
    slcand.Signal(SIGTERM);
    slcand.Wait(seconds(10));
    bridge.Signal(SIGINT);
    bridge.Wait(seconds(20));
    EXPECT_EQ(dump.exitCode, 0) << Describe(dump);
    EXPECT_NE(dump.out.find(" 0C9 "), std::string::npos) << dump.out;
}

}  // namespace
}  // namespace qlq
