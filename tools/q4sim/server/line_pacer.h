#pragma once
// A serial line at a given speed: bytes go in when they are written and come out when a UART at
// that rate would have shifted their last bit through (10 bits a byte: start, 8 data, stop), one
// after another. The pseudo-terminal endpoint puts one in each direction, so that the library's
// reads see answers arrive over time, as from a real serial device.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace qlq::sim {

class LinePacer {
  public:
    // `baud` bits per second, above 0.
    explicit LinePacer(uint32_t baud);

    // Queues bytes that enter the line at nowUs (behind any still on it).
    void Push(const uint8_t* bytes, size_t size, uint64_t nowUs);
    // Appends to `out` and removes the bytes that are through the line by nowUs, in order.
    void TakeDue(uint64_t nowUs, std::vector<uint8_t>& out);
    // When the next byte is through; UINT64_MAX when the line is idle.
    uint64_t NextDueUs() const;

  private:
    uint64_t byteNs_;
    uint64_t lineFreeNs_ = 0;  // when the last queued byte is through
    std::deque<uint8_t> bytes_;
    std::deque<uint64_t> dueNs_;
};

}  // namespace qlq::sim
