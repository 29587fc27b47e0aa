#pragma once
// PDataPortTCP: the data port over a TCP connection ("tcp://host:port"). The peer closing the
// connection, or the connection being reset, is a lost link (see PDataPort::LinkLost).
#include "dataport/data_port.h"
#include "dataport/socket.h"

namespace qlq {

class PDataPortTCP : public PDataPort {
  public:
    explicit PDataPortTCP(uint32_t flags);
    ~PDataPortTCP() override;

    int32_t GetPortType() const override { return DATAPORT_TYPE_TCP; }
    std::string GetPortName() const override { return "TCP"; }
    std::string& GetIdentifier(std::string& identifier) const override;
    bool Read(uint8_t* buffer, uint32_t capacity, uint32_t* received, uint32_t timeoutMs) override;
    bool Write(const uint8_t* buffer, uint32_t length) override;
    bool Flush() override;
    void ClosePort() override;

    // Closes any connection, then connects to `target` (a host name is looked up first), giving up
    // after connectTimeoutMs. Blocks until connected, refused or timed out. Every outcome is logged.
    bool OpenPort(const PSocketAddress& target, uint32_t connectTimeoutMs);

  private:
    // A reset or aborted connection is a lost link.
    void NoteLostLink(uint32_t status);

    PSocket socket_;
    PSocketAddress target_;
};

}  // namespace qlq
