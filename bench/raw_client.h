#pragma once
// A minimal host for the byte protocol over a TCP socket of its own: it frames each request with the
// packet codec, numbers it as the library does (1..0x7FFF, wrapping to 1; SYNCHRONIZE unsequenced),
// writes it and waits for the packet with the same command and sequence number. It carries none of the
// library's layers (no retries, no trace, no receive queue object), so it is the baseline the library's
// cost is measured against.
#include <cstdint>
#include <string>
#include <vector>

#include "device/packet.h"

namespace qlq {

class RawClient {
  public:
    RawClient() = default;
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // Connects to address:port, synchronises at revision 4 and opens the device; false (with *error
    // saying why) on any failure.
    bool Open(const std::string& address, int port, std::string* error);

    // One exchange: writes the request and blocks until its answer (or a device error for it) arrives.
    // Returns null when the connection fails or closes. The packet is valid until the next exchange.
    const CommandPacket* Exchange(uint16_t command, const std::vector<uint8_t>& data);

    // Sends a PASS_THRU_* command whose answer starts with a J2534 status; false unless the status is 0.
    // *word1 receives the 4 bytes after the status when present.
    bool Call(uint16_t command, const std::vector<uint8_t>& data, uint32_t* word1 = nullptr);

    uint32_t deviceId() const { return deviceId_; }

  private:
    const CommandPacket* Await(uint16_t command, uint16_t sequence);
    bool WriteAll(const std::vector<uint8_t>& bytes);

    intptr_t fd_ = -1;  // a socket descriptor, or a Winsock SOCKET
    uint16_t nextSequence_ = 1;
    uint32_t deviceId_ = 0;
    std::vector<uint8_t> request_;
    std::vector<uint8_t> input_;
    CommandPacket packet_;
};

}  // namespace qlq
