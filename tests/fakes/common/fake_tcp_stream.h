#pragma once
// The TCP byte stream of one fake device to its q4sim.
#include <cstdint>
#include <string>

namespace qlq::fake {

class TcpStream {
  public:
    TcpStream() = default;
    ~TcpStream() { Close(); }
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    bool Connect(const std::string& host, uint16_t port);
    void Close();
    // Ends the connection both ways; safe while another thread waits in Receive, which then ends.
    void Shutdown();
    bool IsOpen() const;
    // Sends every byte; false on a broken connection.
    bool SendAll(const uint8_t* data, size_t length);
    // Waits up to timeoutMs for input and receives up to `capacity` bytes: >0 bytes, 0 time-out,
    // -1 connection ended.
    int Receive(uint8_t* data, size_t capacity, int timeoutMs);

  private:
    intptr_t socket_ = -1;
    int receiveTimeoutMs_ = 0;  // the socket's receive time-out now (POSIX); 0: none set
};

}  // namespace qlq::fake
