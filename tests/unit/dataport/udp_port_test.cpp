/*
 * Runs the UDP data port against a LoopbackPeer bound to a loopback address. UDP has no connection
 * to accept, so Open() sends one byte first; the peer remembers its sender, and Reply() goes
 * there. The tests then cover how a received datagram is buffered and handed out in parts, which
 * datagrams are dropped, and what Flush clears. A datagram passes through two places, the socket's
 * queue and the port's own buffer, and several tests depend on which of them holds the data.
 */
#include "dataport/udp_port.h"

#include <gtest/gtest.h>

#include "dataport/data_port_factory.h"
#include "foundation/format.h"
#include "log_capture.h"
#include "loopback_peer.h"

namespace qlq {
namespace {

class UdpPortTest : public DataPortLogTest {
  protected:
    // Opens a UDP port to the peer and has it send one datagram, so the peer knows where to reply.
    std::unique_ptr<PDataPort> Open(const char* host = "127.0.0.1",
                                    sockets::Family family = sockets::Family::IPv4,
                                    const char* bindHost = "127.0.0.1") {
        if (!peer_.Start(sockets::Kind::Datagram, family, bindHost))
            return nullptr;
        // Success says nothing about the peer, as UDP has no handshake. The exchange below is what
        // proves the path works.
        std::unique_ptr<PDataPort> port = CreateDataPort(Format("udp://%s:%u", host, peer_.Port()), 0);
        if (!port)
            return nullptr;
        const uint8_t hello = 0x55;
        // Must come before any Reply(), which sends to the address recorded by the last
        // ReceiveDatagram(). EXPECT is used because ASSERT cannot return from a function with a
        // result.
        EXPECT_TRUE(port->Write(&hello, 1));
        EXPECT_EQ(peer_.ReceiveDatagram(), std::vector<uint8_t>{0x55});
        return port;
    }

    // Remembers the port under test as its last sender for as long as no other socket writes to
    // it.
    LoopbackPeer peer_;
};

TEST_F(UdpPortTest, DatagramIsHandedOutPieceByPieceInOrder) {
    std::unique_ptr<PDataPort> port = Open();
    ASSERT_TRUE(port);
    EXPECT_EQ(port->GetPortType(), DATAPORT_TYPE_UDP);
    std::string identifier;
    EXPECT_EQ(port->GetIdentifier(identifier), Format("udp://127.0.0.1:%u", peer_.Port()));

    const std::vector<uint8_t> datagram = Sequence(100);
    peer_.Reply(datagram);
    std::vector<uint8_t> got;
    // 100 bytes read through a 40-byte buffer come out as 40, 40 and 20. The remainder must stay
    // in the port between reads, since a socket hands out a datagram once.
    for (uint32_t expected : {40u, 40u, 20u}) {
        uint8_t buffer[40];
        uint32_t received = 0;
        ASSERT_TRUE(port->Read(buffer, sizeof(buffer), &received, 2000));
        ASSERT_EQ(received, expected);
        got.insert(got.end(), buffer, buffer + received);
    }
    EXPECT_EQ(got, datagram);
    // The line gives the size of the whole datagram, not of the parts returned by Read.
    EXPECT_TRUE(Logged(Format("UDP: Received a 100 byte UDP packet from 127.0.0.1:%u", peer_.Port())));
    uint8_t buffer[40];
    uint32_t received = 0;
    // Once the datagram is used up, Read waits for a new one and fails on timeout; it does not
    // report zero bytes.
    EXPECT_FALSE(port->Read(buffer, sizeof(buffer), &received, 20));
}

TEST_F(UdpPortTest, ReadByteTakesFromBufferedDatagramFirst) {
    std::unique_ptr<PDataPort> port = Open();
    ASSERT_TRUE(port);
    peer_.Reply({0xA1, 0xA2});
    peer_.Reply({0xB1});
    uint8_t byte = 0;
    ASSERT_TRUE(port->ReadByte(&byte, 2000));
    EXPECT_EQ(byte, 0xA1);
    // A zero timeout is enough because 0xA2 came in with 0xA1 and is already in the port's buffer.
    ASSERT_TRUE(port->ReadByte(&byte, 0));
    EXPECT_EQ(byte, 0xA2);
    // The buffer is empty now, so this byte has to come from the second datagram on the socket.
    ASSERT_TRUE(port->ReadByte(&byte, 2000));
    EXPECT_EQ(byte, 0xB1);
}

TEST_F(UdpPortTest, EachWriteIsOneDatagram) {
    std::unique_ptr<PDataPort> port = Open();
    ASSERT_TRUE(port);
    const std::vector<uint8_t> first = Sequence(10);
    ASSERT_TRUE(port->Write(first.data(), 10));
    ASSERT_TRUE(port->WriteByte(0x99));
    // ReceiveDatagram() takes one datagram per call, so a merged write would show up here as 11
    // bytes.
    EXPECT_EQ(peer_.ReceiveDatagram(), first);
    EXPECT_EQ(peer_.ReceiveDatagram(), std::vector<uint8_t>{0x99});
}

TEST_F(UdpPortTest, OversizedDatagramsAndStrangersAreDropped) {
    std::unique_ptr<PDataPort> port = Open();
    ASSERT_TRUE(port);
    // Must hold at least kDatagramCapacity bytes, as the last read expects a full datagram in one
    // piece.
    uint8_t buffer[2000];
    uint32_t received = 0;

    peer_.Reply(Sequence(PDataPortUDP::kDatagramCapacity + 1));
    // One byte over the capacity drops the whole datagram; it is not handed out truncated.
    EXPECT_FALSE(port->Read(buffer, sizeof(buffer), &received, 2000));

    LoopbackPeer stranger;
    ASSERT_TRUE(stranger.Start(sockets::Kind::Datagram, sockets::Family::IPv4, "127.0.0.1"));
    // The peer's last sender is the port under test, so this reaches the right socket from the
    // wrong address.
    stranger.SendDatagramTo(peer_.LastSender(), {0xBA, 0xD0});
    EXPECT_FALSE(port->Read(buffer, sizeof(buffer), &received, 2000));
    EXPECT_TRUE(Logged(
        Format("UDP: Dropped a 2 byte UDP packet from unexpected sender 127.0.0.1:%u", stranger.Port())));

    // Exactly the capacity is still accepted, which fixes the limit as inclusive. It also shows
    // that the port keeps working after the two drops.
    peer_.Reply(Sequence(PDataPortUDP::kDatagramCapacity));
    ASSERT_TRUE(port->Read(buffer, sizeof(buffer), &received, 2000));
    EXPECT_EQ(received, PDataPortUDP::kDatagramCapacity);
}

TEST_F(UdpPortTest, FlushDiscardsBufferedAndWaitingDatagrams) {
    std::unique_ptr<PDataPort> port = Open();
    ASSERT_TRUE(port);
    peer_.Reply({1, 2, 3});
    peer_.Reply({4, 5});
    uint8_t byte = 0;
    // Pulls the first datagram into the port and leaves 2 and 3 in its buffer, while 4 and 5 are
    // in a datagram of their own. Flush has to clear both places.
    ASSERT_TRUE(port->ReadByte(&byte, 2000));
    EXPECT_TRUE(port->Flush());
    uint32_t received = 0;
    uint8_t buffer[8];
    EXPECT_FALSE(port->Read(buffer, sizeof(buffer), &received, 0));
    // A later datagram must still get through, with no leftover byte ahead of it.
    peer_.Reply({6});
    ASSERT_TRUE(port->ReadByte(&byte, 2000));
    EXPECT_EQ(byte, 6);
}

TEST_F(UdpPortTest, Ipv6LoopbackAndNames) {
    {
        // The port is closed at the end of this block. This half runs even where IPv6 is lacking,
        // because the skip comes later.
        std::unique_ptr<PDataPort> port = Open("localhost");
        ASSERT_TRUE(port);
        std::string identifier;
        EXPECT_EQ(port->GetIdentifier(identifier), Format("udp://localhost:%u", peer_.Port()));
    }
    // A second peer, since peer_ already owns an open IPv4 socket and Start() would overwrite its
    // handle.
    LoopbackPeer v6;
    if (!v6.Start(sockets::Kind::Datagram, sockets::Family::IPv6, "::1"))
        GTEST_SKIP() << "no IPv6 loopback";
    std::unique_ptr<PDataPort> port = CreateDataPort(Format("udp://[::1]:%u", v6.Port()), 0);
    ASSERT_TRUE(port);
    std::string identifier;
    EXPECT_EQ(port->GetIdentifier(identifier), Format("udp://[::1]:%u", v6.Port()));
    // Besides testing the write, this gives the peer the address that Reply() needs.
    ASSERT_TRUE(port->WriteByte(0x61));
    EXPECT_EQ(v6.ReceiveDatagram(), std::vector<uint8_t>{0x61});
    v6.Reply({0x62});
    uint8_t byte = 0;
    ASSERT_TRUE(port->ReadByte(&byte, 2000));
    EXPECT_EQ(byte, 0x62);
}

}  // namespace
}  // namespace qlq
