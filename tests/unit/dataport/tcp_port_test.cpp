#include "dataport/tcp_port.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "dataport/data_port_factory.h"
#include "dataport/open_failure.h"
#include "foundation/format.h"
#include "foundation/platform/system_error.h"
#include "log_capture.h"
#include "loopback_peer.h"

#if !defined(_WIN32)
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <set>
#endif

namespace qlq {
namespace {

class TcpPortTest : public DataPortLogTest {
  protected:
    // Opens "tcp://<host>:<port>" against a peer listening on `bindHost`; skips when the system has
    // no such loopback address.
    std::unique_ptr<PDataPort> Connect(const char* host, sockets::Family family, const char* bindHost) {
        // A null result from here leaves the peer without a port number, which is how the IPv6
        // test tells a missing address from a failed connect.
        if (!peer_.Start(sockets::Kind::Stream, family, bindHost))
            return nullptr;
        // The connect can finish before Accept() runs, because a listening socket queues the
        // connection. That is why no second thread is needed.
        std::unique_ptr<PDataPort> port = CreateDataPort(Format("tcp://%s:%u", host, peer_.Port()), 0);
        // Without a client there is nothing to accept, and Accept() would wait 5 s and then record
        // a second failure.
        if (port)
            peer_.Accept();
        return port;
    }

    // Outlives the ports the tests hold, since locals of a test body are destroyed before the
    // fixture.
    LoopbackPeer peer_;
};

TEST_F(TcpPortTest, ExchangesBytesBothWays) {
    std::unique_ptr<PDataPort> port = Connect("127.0.0.1", sockets::Family::IPv4, "127.0.0.1");
    ASSERT_TRUE(port);
    EXPECT_EQ(port->GetPortType(), DATAPORT_TYPE_TCP);
    EXPECT_EQ(port->GetPortName(), "TCP");
    std::string identifier;
    EXPECT_EQ(port->GetIdentifier(identifier), Format("tcp://127.0.0.1:%u", peer_.Port()));
    EXPECT_TRUE(Logged(Format("Socket successfully connected to 127.0.0.1:%u!", peer_.Port())));

    // 300 bytes run past one byte's range, so the values wrap: index 255 holds 255 and index 256
    // holds 0 again.
    const std::vector<uint8_t> request = Sequence(300);
    ASSERT_TRUE(port->Write(request.data(), 300));
    ASSERT_TRUE(port->WriteByte(0xEE));
    std::vector<uint8_t> expected = request;
    expected.push_back(0xEE);
    // TCP keeps no write boundaries, so both writes are collected as one run of 301 bytes, with
    // 0xEE last.
    EXPECT_EQ(peer_.Receive(301), expected);

    peer_.Send({0x10, 0x20, 0x30});
    uint8_t byte = 0;
    ASSERT_TRUE(port->ReadByte(&byte, 2000));
    EXPECT_EQ(byte, 0x10);
    uint8_t buffer[16];
    uint32_t received = 0;
    // Read returns what has arrived instead of waiting to fill the buffer: one of the three bytes
    // went to ReadByte, so 2 of a possible 16 come back.
    ASSERT_TRUE(port->Read(buffer, sizeof(buffer), &received, 2000));
    ASSERT_EQ(received, 2u);
    EXPECT_EQ(buffer[0], 0x20);
    EXPECT_EQ(buffer[1], 0x30);
}

TEST_F(TcpPortTest, ReadTimesOutWithoutInputAndFlushDiscardsWaitingInput) {
    std::unique_ptr<PDataPort> port = Connect("127.0.0.1", sockets::Family::IPv4, "127.0.0.1");
    ASSERT_TRUE(port);
    uint8_t buffer[16];
    uint32_t received = 0;
    EXPECT_FALSE(port->Read(buffer, sizeof(buffer), &received, 30));

    peer_.Send({1, 2, 3, 4});
    uint8_t byte = 0;
    ASSERT_TRUE(port->ReadByte(&byte, 2000));  // the rest has arrived too by now
    EXPECT_TRUE(port->Flush());
    EXPECT_FALSE(port->Read(buffer, sizeof(buffer), &received, 0));
}

#ifdef _WIN32
constexpr bool kWine = true;
constexpr uint32_t kConnectionRefused = 10061;  // WSAECONNREFUSED
constexpr uint32_t kConnectionReset = 10054;    // WSAECONNRESET
#else
constexpr bool kWine = false;
constexpr uint32_t kConnectionRefused = ECONNREFUSED;
constexpr uint32_t kConnectionReset = ECONNRESET;
#endif

uint16_t ClosedLoopbackPort() {
    LoopbackPeer closed;
    EXPECT_TRUE(closed.Start(sockets::Kind::Stream, sockets::Family::IPv4, "127.0.0.1"));
    return closed.Port();
}

// The end of the stream is a lost link, not a read of 0 bytes that callers would repeat at full
// speed until their time-outs; a reset connection is one too. Only a new open clears it.
TEST_F(TcpPortTest, PeerCloseOrResetIsALostLink) {
    struct Case {
        const char* name;
        bool reset;  // the peer aborts the connection instead of closing it
        const char* reason;
    };
    for (const Case& c : {Case{"close", false, "The device closed the connection."},
                          Case{"reset", true, "The connection to the device was reset."}}) {
        SCOPED_TRACE(c.name);
        LoopbackPeer peer;
        ASSERT_TRUE(peer.Start(sockets::Kind::Stream, sockets::Family::IPv4, "127.0.0.1"));
        PDataPortTCP port(0);
        const PSocketAddress target("127.0.0.1", peer.Port(), PSocketAddress::kTypeIPv4);
        ASSERT_TRUE(port.OpenPort(target, 5000));
        peer.Accept();
        EXPECT_FALSE(port.LinkLost());
        if (c.reset) {
            // Closing with unread input makes the system reset the connection.
            ASSERT_TRUE(port.WriteByte(1));
            peer.AwaitInput();
        }
        peer.CloseConnection();
        uint8_t buffer[16];
        uint32_t received = 0;
        EXPECT_FALSE(port.Read(buffer, sizeof(buffer), &received, 2000));
        EXPECT_TRUE(port.LinkLost());
        // Wine ends a socket with unread input in order, so there the reset may arrive as a close.
        const bool resetSeenAsClose =
            kWine && c.reset && port.LinkLostReason() == "The device closed the connection.";
        if (!resetSeenAsClose) {
            EXPECT_EQ(port.LinkLostReason(), c.reason);
        }
        EXPECT_FALSE(port.Read(buffer, sizeof(buffer), &received, 0));
        EXPECT_FALSE(port.WriteByte(2));

        LoopbackPeer next;
        ASSERT_TRUE(next.Start(sockets::Kind::Stream, sockets::Family::IPv4, "127.0.0.1"));
        ASSERT_TRUE(port.OpenPort(PSocketAddress("127.0.0.1", next.Port(), PSocketAddress::kTypeIPv4), 5000));
        next.Accept();
        EXPECT_FALSE(port.LinkLost());
        EXPECT_TRUE(port.WriteByte(3));
    }
}

// A failing system call keeps the port's line as it is and puts the system's words for the error
// after it: the operator reads what the system said, not only a status number.
TEST_F(TcpPortTest, FailureLinesEndWithTheSystemsText) {
    struct Case {
        const char* name;
        std::function<std::string()> fail;  // makes the call fail; gives the port's own line
        uint32_t systemError;
    };
    PDataPortTCP port(0);
    LoopbackPeer peer;
    const Case cases[] = {
        {"refused connect",
         [&] {
             const uint16_t closed = ClosedLoopbackPort();
             EXPECT_FALSE(
                 port.OpenPort(PSocketAddress("127.0.0.1", closed, PSocketAddress::kTypeIPv4), 5000));
             return Format("Socket connection failed while connecting to 127.0.0.1:%u.", closed);
         },
         kConnectionRefused},
        {"reset while reading",
         [&] {
             EXPECT_TRUE(peer.Start(sockets::Kind::Stream, sockets::Family::IPv4, "127.0.0.1"));
             EXPECT_TRUE(
                 port.OpenPort(PSocketAddress("127.0.0.1", peer.Port(), PSocketAddress::kTypeIPv4), 5000));
             peer.Accept();
             // Closing with unread input makes the system reset the connection.
             EXPECT_TRUE(port.WriteByte(1));
             peer.AwaitInput();
             peer.CloseConnection();
             uint8_t buffer[4];
             uint32_t received = 0;
             EXPECT_FALSE(port.Read(buffer, sizeof(buffer), &received, 2000));
             return std::string("TCP: The connection was reset. Status = 19.");
         },
         kConnectionReset},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lines_.clear();
        const std::string line = c.fail();
        // Wine ends a socket with unread input in order, so there the reset may arrive as a close.
        if (kWine && port.LinkLostReason() == "The device closed the connection.")
            continue;
        const std::string text = platform::SystemErrorText(c.systemError);
        EXPECT_TRUE(Logged(line + " " + text + ".")) << "wanted: " << line << " " << text << ".";
    }
}

TEST_F(TcpPortTest, HostNameIsResolvedAndKeptInIdentifier) {
    std::unique_ptr<PDataPort> port = Connect("localhost", sockets::Family::IPv4, "127.0.0.1");
    ASSERT_TRUE(port);
    std::string identifier;
    // The identifier keeps the name as given, not the address it resolved to.
    EXPECT_EQ(port->GetIdentifier(identifier), Format("tcp://localhost:%u", peer_.Port()));
    ASSERT_TRUE(port->WriteByte(0x5A));
    EXPECT_EQ(peer_.Receive(1), std::vector<uint8_t>{0x5A});
}

TEST_F(TcpPortTest, Ipv6Loopback) {
    std::unique_ptr<PDataPort> port = Connect("[::1]", sockets::Family::IPv6, "::1");
    // Port 0 means the peer could not start on ::1, so the test is skipped. With a peer listening,
    // a null port falls through to the assertion and fails.
    if (!port && peer_.Port() == 0)
        GTEST_SKIP() << "no IPv6 loopback";
    ASSERT_TRUE(port);
    std::string identifier;
    // The brackets stay in the identifier; they separate the colons of the address from the one
    // before the port.
    EXPECT_EQ(port->GetIdentifier(identifier), Format("tcp://[::1]:%u", peer_.Port()));
    peer_.Send({7});
    uint8_t byte = 0;
    ASSERT_TRUE(port->ReadByte(&byte, 2000));
    EXPECT_EQ(byte, 7);
}

TEST_F(TcpPortTest, RefusedConnectionFailsWithItsLine) {
    const uint16_t freePort = ClosedLoopbackPort();
    PDataPortTCP port(0);
    EXPECT_FALSE(port.OpenPort(PSocketAddress("127.0.0.1", freePort, PSocketAddress::kTypeIPv4), 5000));
    EXPECT_TRUE(Logged(platform::WithSystemErrorText(
        Format("Socket connection failed while connecting to 127.0.0.1:%u.", freePort), kConnectionRefused)));
    ClearDataPortOpenFailure();
    EXPECT_EQ(CreateDataPort(Format("tcp://127.0.0.1:%u", freePort), 0), nullptr);
    EXPECT_EQ(Format("connection to 127.0.0.1:%u refused", freePort), DataPortOpenFailure());
}

TEST_F(TcpPortTest, ReopenReplacesTheConnectionAndClosedPortFailsQuietly) {
    std::unique_ptr<PDataPort> first = Connect("127.0.0.1", sockets::Family::IPv4, "127.0.0.1");
    ASSERT_TRUE(first);
    first->ClosePort();
    first->ClosePort();
    uint8_t byte = 0;
    uint32_t received = 0;
    EXPECT_FALSE(first->WriteByte(1));
    EXPECT_FALSE(first->Read(&byte, 1, &received, 0));

    LoopbackPeer second;
    ASSERT_TRUE(second.Start(sockets::Kind::Stream, sockets::Family::IPv4, "127.0.0.1"));
    auto& tcp = static_cast<PDataPortTCP&>(*first);
    ASSERT_TRUE(tcp.OpenPort(PSocketAddress("127.0.0.1", second.Port(), PSocketAddress::kTypeIPv4), 5000));
    second.Accept();
    ASSERT_TRUE(tcp.WriteByte(0x42));
    EXPECT_EQ(second.Receive(1), std::vector<uint8_t>{0x42});
}

#if !defined(_WIN32)
std::set<int> OpenDescriptors() {
    std::set<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return fds;
    const int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.' && atoi(entry->d_name) != own)
            fds.insert(atoi(entry->d_name));
    }
    closedir(dir);
    return fds;
}

// A close the system reports failed has still released the number; the socket must not close it
// again later, by then perhaps another file's.
TEST(SocketClose, AFailedCloseForgetsTheHandle) {
    const std::set<int> before = OpenDescriptors();
    PSocket socket;
    ASSERT_EQ(socket.Create(PSocket::kKindTcp, PSocket::kNonBlocking), PSOCKET_OK);
    std::set<int> added = OpenDescriptors();
    for (int fd : before) added.erase(fd);
    ASSERT_EQ(added.size(), 1u);
    const int fd = *added.begin();
    ASSERT_EQ(close(fd), 0);  // the handle goes behind the socket's back: its own close now fails
    EXPECT_EQ(socket.Close(), PSOCKET_ERR_CLOSE);
    EXPECT_FALSE(socket.IsOpen());
    const int reused = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(reused, fd);
    EXPECT_EQ(socket.Close(), PSOCKET_OK);
    EXPECT_EQ(socket.Create(PSocket::kKindTcp, PSocket::kNonBlocking), PSOCKET_OK);
    socket.Close();
    EXPECT_EQ(fcntl(reused, F_GETFD), FD_CLOEXEC) << "the other file was closed";
    close(reused);
}
#endif

}  // namespace
}  // namespace qlq
