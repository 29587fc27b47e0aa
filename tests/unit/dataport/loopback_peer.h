#pragma once
// The far end of a socket port, played by the test on a loopback address with the socket layer
// directly: a TCP listener whose one accepted connection is driven by hand, or a bound UDP socket.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataport/platform/socket_api.h"

namespace qlq {

class LoopbackPeer {
  public:
    ~LoopbackPeer() {
        if (connection_ != sockets::kInvalidHandle)
            sockets::Close(connection_);
        if (socket_ != sockets::kInvalidHandle)
            sockets::Close(socket_);
    }

    // Binds to `host` (a numeric loopback literal) on a free port; false when the system lacks it.
    bool Start(sockets::Kind kind, sockets::Family family, const char* host) {
        if (!sockets::Startup())
            return false;
        sockets::Endpoint local;
        if (sockets::Resolve(host, family, &local) != sockets::Error::None)
            return false;
        if (sockets::Open(family, kind, &socket_) != sockets::Error::None)
            return false;
        if (sockets::Bind(socket_, local) != sockets::Error::None)
            return false;
        if (kind == sockets::Kind::Stream && sockets::Listen(socket_) != sockets::Error::None)
            return false;
        return sockets::LocalEndpoint(socket_, &local_) == sockets::Error::None;
    }

    uint16_t Port() const { return local_.port; }
    const sockets::Endpoint& Local() const { return local_; }

    // TCP: takes the client's connection (the client has connected already).
    void Accept() {
        ASSERT_EQ(sockets::WaitReadable(socket_, 5000), sockets::Readiness::Ready);
        ASSERT_EQ(sockets::Accept(socket_, &connection_), sockets::Error::None);
    }
    void Send(const std::vector<uint8_t>& bytes) {
        uint32_t sent = 0;
        ASSERT_EQ(sockets::Send(connection_, bytes.data(), static_cast<uint32_t>(bytes.size()), &sent),
                  sockets::Error::None);
        ASSERT_EQ(sent, bytes.size());
    }
    // Receives exactly `count` bytes (waiting up to 5 s for each part).
    std::vector<uint8_t> Receive(size_t count) {
        std::vector<uint8_t> bytes(count);
        size_t have = 0;
        while (have < count && sockets::WaitReadable(connection_, 5000) == sockets::Readiness::Ready) {
            uint32_t got = 0;
            if (sockets::Receive(connection_, bytes.data() + have, static_cast<uint32_t>(count - have),
                                 &got) != sockets::Error::None ||
                got == 0) {
                break;
            }
            have += got;
        }
        bytes.resize(have);
        return bytes;
    }
    // Waits up to 5 s until the connection has input to read.
    void AwaitInput() { ASSERT_EQ(sockets::WaitReadable(connection_, 5000), sockets::Readiness::Ready); }
    void CloseConnection() {
        sockets::Close(connection_);
        connection_ = sockets::kInvalidHandle;
    }

    // UDP: one datagram in, and replies to whoever sent the last one.
    std::vector<uint8_t> ReceiveDatagram() {
        std::vector<uint8_t> bytes(2048);
        uint32_t got = 0;
        if (sockets::WaitReadable(socket_, 5000) != sockets::Readiness::Ready ||
            sockets::ReceiveFrom(socket_, bytes.data(), static_cast<uint32_t>(bytes.size()), &got,
                                 &lastSender_) != sockets::Error::None) {
            got = 0;
        }
        bytes.resize(got);
        return bytes;
    }
    void SendDatagramTo(const sockets::Endpoint& target, const std::vector<uint8_t>& bytes) {
        uint32_t sent = 0;
        ASSERT_EQ(sockets::SendTo(socket_, bytes.data(), static_cast<uint32_t>(bytes.size()), target, &sent),
                  sockets::Error::None);
        ASSERT_EQ(sent, bytes.size());
    }
    void Reply(const std::vector<uint8_t>& bytes) { SendDatagramTo(lastSender_, bytes); }
    const sockets::Endpoint& LastSender() const { return lastSender_; }

  private:
    sockets::Handle socket_ = sockets::kInvalidHandle;
    sockets::Handle connection_ = sockets::kInvalidHandle;
    sockets::Endpoint local_;
    sockets::Endpoint lastSender_;
};

inline std::vector<uint8_t> Sequence(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}

}  // namespace qlq
