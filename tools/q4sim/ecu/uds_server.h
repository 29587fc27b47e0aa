#pragma once
// One ECU's UDS services: sessions (0x10), reset (0x11), clearing and reading trouble codes (0x14,
// 0x19), data identifiers (0x22, 0x2E), memory by address (0x23), seed and key (0x27), communication
// control (0x28), routines (0x31: erase memory and check memory), tester present (0x3E), DTC setting
// (0x85), and a download or an upload (0x34 or 0x35, 0x36, 0x37). A reflash is verified by the
// check routine, which compares the CRC-32 of what is in memory with the tester's, or by reading
// the memory back.
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "q4sim/ecu/ecu_profile.h"

namespace qlq::sim {

constexpr uint32_t kUdsMaxDownloadSize = 1u << 20;  // the largest range one erase or download covers
constexpr uint16_t kUdsMaxBlockLength = 0x0FFF;     // service byte and block counter included
constexpr uint32_t kUdsMaxReadMemorySize = 4094;    // one ISO 15765 message with the service byte
constexpr uint16_t kUdsEraseMemoryRoutine = 0xFF00;
constexpr uint16_t kUdsCheckMemoryRoutine = 0x0202;
constexpr uint64_t kUdsS3TimeoutUs = 5000000;  // a non-default session without requests ends

// The simulator's key for a seed of service 0x27: the seed rotated left by 7 bits, XOR 0x5A3C9E1F.
uint32_t UdsSecurityKey(uint32_t seed);
// CRC-32 (IEEE 802.3, reflected, initial and final 0xFFFFFFFF), as the check routine computes it.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0);

// One message of an answer, sent `delayUs` after the request: a routine that takes time answers
// "response pending" (0x78) at once and its result later.
struct UdsAnswer {
    std::vector<uint8_t> bytes;
    uint64_t delayUs = 0;
};

class UdsServer {
  public:
    UdsServer(uint32_t seed, EcuProfile& profile) : random_(seed), profile_(profile) {}

    // The answer to one request that arrived at `nowUs`: none when the request suppresses it
    // (sub-function bit 0x80) or when a functionally addressed request is refused as not supported
    // (such refusals stay silent). A non-default session that saw no request for the S3 time of
    // 5 s has ended before it: the ECU is back in the default session, locked.
    std::vector<UdsAnswer> Answer(const std::vector<uint8_t>& request, bool functional, uint64_t nowUs);
    void Reset();

    uint8_t session() const { return session_; }
    // The memory at [address, address + size) as erased and written; empty when no erased block
    // holds the whole range.
    std::vector<uint8_t> Memory(uint32_t address, uint32_t size) const;

  private:
    std::vector<UdsAnswer> Dispatch(const std::vector<uint8_t>& r);
    void EndSession();
    std::vector<uint8_t> SessionControl(const std::vector<uint8_t>& r);
    std::vector<uint8_t> EcuReset(const std::vector<uint8_t>& r);
    std::vector<uint8_t> ClearDtcs(const std::vector<uint8_t>& r);
    std::vector<uint8_t> ReadDtcs(const std::vector<uint8_t>& r) const;
    std::vector<uint8_t> ReadDataById(const std::vector<uint8_t>& r) const;
    std::vector<uint8_t> ReadMemoryByAddress(const std::vector<uint8_t>& r) const;
    std::vector<uint8_t> CommunicationControl(const std::vector<uint8_t>& r) const;
    std::vector<uint8_t> ControlDtcSetting(const std::vector<uint8_t>& r) const;
    std::vector<uint8_t> WriteDataById(const std::vector<uint8_t>& r);
    std::vector<uint8_t> SecurityAccess(const std::vector<uint8_t>& r);
    std::vector<UdsAnswer> RoutineControl(const std::vector<uint8_t>& r);
    std::vector<uint8_t> EraseMemory(const std::vector<uint8_t>& args);
    std::vector<uint8_t> CheckMemory(const std::vector<uint8_t>& args) const;
    std::vector<uint8_t> RequestTransfer(const std::vector<uint8_t>& r);
    std::vector<uint8_t> TransferData(const std::vector<uint8_t>& r);
    std::vector<uint8_t> TransferExit(const std::vector<uint8_t>& r);
    std::mt19937 random_;
    EcuProfile& profile_;
    uint8_t session_ = 1;
    uint64_t lastRequestUs_ = 0;
    bool unlocked_ = false;
    uint32_t seed_ = 0;
    uint32_t failedKeys_ = 0;
    enum class Transfer { kNone, kDownload, kUpload };
    Transfer transfer_ = Transfer::kNone;
    uint32_t transferAddress_ = 0;
    uint32_t transferSize_ = 0;
    uint32_t transferred_ = 0;
    uint8_t nextBlock_ = 1;
    std::map<uint32_t, std::vector<uint8_t>> flash_;  // erased blocks by start address
    std::map<uint16_t, uint8_t> routineResults_;      // the last result of each routine
    std::map<uint16_t, std::vector<uint8_t>> writtenDids_;
};

}  // namespace qlq::sim
