// The device reached as an application reaches it: over TCP, UDP, a pseudo-terminal and the
// in-process pipe, in real time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

#include "q4sim/protocol/sim_pipe.h"
#include "q4sim/server/sim_server.h"
#include "sim_host.h"

namespace qlq::sim::test {
namespace {

// Each test starts a device on one transport and sends it a request built by Packet, as a separate
// client would. The socket and terminal tests add the transport to a SimServer first, start Run on
// a second thread through ServerThread, and only then open the client descriptor. ReadPacket
// reassembles answers from the byte streams, while the UDP and pipe tests collect theirs
// themselves. Leaving a test stops the server loop and joins its thread before the server is
// destroyed.
std::vector<uint8_t> Packet(uint16_t command, uint16_t sequence, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    EncodeCommandPacket(command, sequence, data.data(), data.size(), out);
    return out;
}

// Reads from fd until one whole packet arrived or 2 s passed.
std::optional<CommandPacket> ReadPacket(int fd) {
    // Kept across rounds because a stream may split a packet anywhere, so one read can deliver
    // only part of it.
    std::vector<uint8_t> bytes;
    // 200 rounds of at most 10 ms each give the 2 s. A closed peer makes poll return at once, so
    // the rounds then run out much sooner.
    for (int i = 0; i < 200; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) > 0) {
            uint8_t buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0)
                bytes.insert(bytes.end(), buffer, buffer + n);
        }
        // Stray bytes in front of a frame would otherwise hide it: with two of them ahead of the
        // start, skip is 2 and the frame moves to index 0.
        const size_t skip = CountBytesBeforeStartOfFrame(bytes.data(), bytes.size());
        bytes.erase(bytes.begin(), bytes.begin() + skip);
        // Zero means the packet is still incomplete. Bytes behind the packet are lost with the
        // vector on return, so callers send one request and wait for its answer before the next.
        if (CompletePacketSize(bytes.data(), bytes.size())) {
            CommandPacket packet;
            PacketDecodeNotes notes;
            DecodeCommandPacket(bytes.data(), bytes.size(), packet, notes);
            return packet;
        }
    }
    return std::nullopt;
}

sockaddr_in Address(const char* ip) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(kDevicePort);
    inet_pton(AF_INET, ip, &sa.sin_addr);
    return sa;
}

// The server must already listen, or connect is refused and -1 comes back. On success the caller
// owns the descriptor and closes it.
int ConnectTcp(const char* ip) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = Address(ip);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Must be declared after its SimServer: locals are destroyed in reverse order, so the thread ends
// while the server still exists.
class ServerThread {
  public:
    explicit ServerThread(SimServer& server) : server_(server), thread_([this] { server_.Run(); }) {}
    ~ServerThread() {
        // Stop has to come before join, because join waits until Run returns.
        server_.Stop();
        thread_.join();
    }

  private:
    // Declared before thread_ so that the reference is bound when the new thread starts using it.
    SimServer& server_;
    std::thread thread_;
};

TEST(SimTransports, TwoDevicesOnTheirOwnAddressesOverTcp) {
    DeviceOptions a;
    a.serialNumber = "DEVICE-A";
    DeviceOptions b;
    b.serialNumber = "DEVICE-B";
    SimServer serverA(a);
    SimServer serverB(b);
    std::string error;
    // Both addresses are bound before either thread starts, so a failed assertion here returns
    // with no loop running.
    ASSERT_TRUE(serverA.AddTcp("127.0.73.2", error)) << error;
    ASSERT_TRUE(serverB.AddTcp("127.0.73.3", error)) << error;
    ServerThread runA(serverA);
    ServerThread runB(serverB);
    for (const char* ip : {"127.0.73.2", "127.0.73.3"}) {
        const int fd = ConnectTcp(ip);
        ASSERT_GE(fd, 0) << ip;
        const auto request = Packet(kCmdDiscover, 0, BE32s({4, 0x3001}));
        ASSERT_EQ(::write(fd, request.data(), request.size()), ssize_t(request.size()));
        auto p = ReadPacket(fd);
        ASSERT_TRUE(p) << ip;
        // The serial number is zero-terminated text at byte 44 of the answer. ip[9] is the last
        // digit of the address, which tells whose serial to expect.
        EXPECT_STREQ(reinterpret_cast<const char*>(p->Data.data() + 44),
                     ip[9] == '2' ? "DEVICE-A" : "DEVICE-B");
        ::close(fd);
    }
}

TEST(SimTransports, NewTcpConnectionReplacesTheOldSession) {
    SimServer server(DeviceOptions{});
    std::string error;
    ASSERT_TRUE(server.AddTcp("127.0.73.4", error)) << error;
    ServerThread run(server);
    const int first = ConnectTcp("127.0.73.4");
    ASSERT_GE(first, 0);
    auto open = Packet(kCmdPassThruOpen, 1, {});
    ASSERT_EQ(::write(first, open.data(), open.size()), ssize_t(open.size()));
    auto p = ReadPacket(first);
    ASSERT_TRUE(p);
    // The first word of the answer is the status, and 0 is success.
    EXPECT_EQ(ReadBE32(p->Data.data()), 0u);
    // The first host vanished without closing; the next one can open the device again.
    const int second = ConnectTcp("127.0.73.4");
    ASSERT_GE(second, 0);
    // Gives the server thread time to take the second connection and drop the first session before
    // the open request arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The same bytes go out again, sequence number 1 included, so the new session must not mistake
    // them for a repeat from the old one.
    ASSERT_EQ(::write(second, open.data(), open.size()), ssize_t(open.size()));
    p = ReadPacket(second);
    ASSERT_TRUE(p);
    EXPECT_EQ(ReadBE32(p->Data.data()), 0u);
    ::close(first);
    ::close(second);
}

TEST(SimTransports, UdpAnswersTheSenderOnePacketPerDatagram) {
    SimServer server(DeviceOptions{});
    std::string error;
    ASSERT_TRUE(server.AddUdp("127.0.73.5", error)) << error;
    ServerThread run(server);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa = Address("127.0.73.5");
    const auto ping = Packet(kCmdPing, 3, {1, 2, 3});
    // The socket is not bound, so the system picks its port at this send. The answer arrives only
    // if the server replies to the sender's address.
    ASSERT_EQ(::sendto(fd, ping.data(), ping.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa),
              ssize_t(ping.size()));
    pollfd p{fd, POLLIN, 0};
    // Waiting here keeps a missing answer from blocking recv forever.
    ASSERT_GT(::poll(&p, 1, 2000), 0);
    uint8_t buffer[2048];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // Three data bytes plus 14 bytes of framing make 17.
    ASSERT_EQ(n, ssize_t(14 + 3));
    // The packet fills the datagram exactly, with nothing in front of it or behind it.
    EXPECT_EQ(CompletePacketSize(buffer, size_t(n)), size_t(n));
    ::close(fd);
}

TEST(SimTransports, PseudoTerminalWithSymlink) {
    SimServer server(DeviceOptions{});
    std::string error;
    std::string path;
    // The process id keeps test runs in the same directory from sharing a link.
    const std::string link = testing::TempDir() + "ttyQ4SIM" + std::to_string(::getpid());
    // A refused link name must leave the server usable, since the next call adds the terminal to
    // the same object.
    EXPECT_FALSE(server.AddPty(testing::TempDir() + "notatty", path, error));
    ASSERT_TRUE(server.AddPty(link, path, error)) << error;
    ServerThread run(server);
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios t;
    // Raw mode is needed for binary packets: a terminal's usual line mode holds input back until a
    // newline, echoes it and translates some bytes.
    ASSERT_EQ(::tcgetattr(fd, &t), 0);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    const auto ping = Packet(kCmdPing, 4, {0xEE, 0xA5, 0x5A});
    ASSERT_EQ(::write(fd, ping.data(), ping.size()), ssize_t(ping.size()));
    auto p = ReadPacket(fd);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Data, (std::vector<uint8_t>{0xEE, 0xA5, 0x5A}));
    ::close(fd);
}

TEST(SimTransports, InProcessPipeInRealTime) {
    SimPipe pipe;
    const auto ping = Packet(kCmdPing, 9, {5, 6});
    pipe.Write(ping.data(), ping.size());
    std::vector<uint8_t> bytes;
    uint8_t buffer[256];
    // One Read may return part of a packet or nothing, so pieces are gathered for at most 20
    // calls.
    for (int i = 0; i < 20 && !CompletePacketSize(bytes.data(), bytes.size()); ++i) {
        const size_t n = pipe.Read(buffer, sizeof buffer, 100);
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    CommandPacket p;
    PacketDecodeNotes notes;
    ASSERT_TRUE(DecodeCommandPacket(bytes.data(), bytes.size(), p, notes));
    EXPECT_EQ(p.Data, (std::vector<uint8_t>{5, 6}));
    // One request yields one answer, so nothing is left to read.
    EXPECT_EQ(pipe.Read(buffer, sizeof buffer, 10), 0u);
}

}  // namespace
}  // namespace qlq::sim::test
