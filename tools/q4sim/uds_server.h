#pragma once
// The ECU's UDS services: sessions (0x10), reset (0x11), data identifiers (0x22), seed and key
// (0x27), tester present (0x3E) and a download (0x34, 0x36, 0x37) that ends with the CRC-32 of
// everything received, so that a reflash can be verified end to end.
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace qlq::sim {

constexpr uint32_t kUdsMaxDownloadSize = 1u << 20;
constexpr uint16_t kUdsMaxBlockLength = 0x0FFF;  // service byte and block counter included

// The key the ECU expects for a seed of service 0x27.
uint32_t UdsSecurityKey(uint32_t seed);
// CRC-32 (IEEE 802.3, reflected, initial and final 0xFFFFFFFF): the answer to 0x37.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0);

class UdsServer {
  public:
    explicit UdsServer(uint32_t seed) : random_(seed) {}

    // The response to one request; none when the request suppresses it (0x3E 0x80) or when a
    // functionally addressed request is not for this ECU.
    std::optional<std::vector<uint8_t>> Answer(const std::vector<uint8_t>& request, bool functional);
    void Reset();

    uint8_t session() const { return session_; }
    const std::vector<uint8_t>& downloaded() const { return memory_; }

  private:
    std::vector<uint8_t> SessionControl(const std::vector<uint8_t>& r);
    std::vector<uint8_t> ReadDataById(const std::vector<uint8_t>& r);
    std::vector<uint8_t> SecurityAccess(const std::vector<uint8_t>& r);
    std::vector<uint8_t> RequestDownload(const std::vector<uint8_t>& r);
    std::vector<uint8_t> TransferData(const std::vector<uint8_t>& r);
    std::vector<uint8_t> TransferExit(const std::vector<uint8_t>& r);

    std::mt19937 random_;
    uint8_t session_ = 1;
    bool unlocked_ = false;
    uint32_t seed_ = 0;
    uint32_t failedKeys_ = 0;
    bool downloading_ = false;
    uint32_t downloadAddress_ = 0;
    uint32_t downloadSize_ = 0;
    uint8_t nextBlock_ = 1;
    std::vector<uint8_t> memory_;
};

}  // namespace qlq::sim
