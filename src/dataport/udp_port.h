#pragma once
// PDataPortUDP: the data port over UDP datagrams to one target ("udp://host:port"). Each Write is one
// datagram; Read hands out a received datagram piece by piece.
#include "dataport/data_port.h"
#include "dataport/socket.h"

namespace qlq {

class PDataPortUDP : public PDataPort {
  public:
    static constexpr uint32_t kDatagramCapacity = 1400;

    explicit PDataPortUDP(uint32_t flags);
    ~PDataPortUDP() override;

    int32_t GetPortType() const override { return DATAPORT_TYPE_UDP; }
    std::string GetPortName() const override { return "UDP"; }
    std::string& GetIdentifier(std::string& identifier) const override;
    bool Read(uint8_t* buffer, uint32_t capacity, uint32_t* received, uint32_t timeoutMs) override;
    bool Write(const uint8_t* buffer, uint32_t length) override;
    bool Flush() override;
    void ClosePort() override;

    // Closes any socket, looks the target up (a host name may block for the lookup) and creates an
    // unbound socket for it. Fails, logged, when the socket cannot be made or the target has no address.
    bool OpenPort(const PSocketAddress& target);

  private:
    PSocket socket_;
    PSocketAddress target_;       // as given, for the identifier
    PSocketAddress destination_;  // the target's numeric address
    uint8_t datagram_[kDatagramCapacity] = {};
    uint32_t unread_ = 0;
    PSocketAddress sender_;  // sender of the last datagram
};

}  // namespace qlq
