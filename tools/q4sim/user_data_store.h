#pragma once
// The device's user data store: numbered items of up to 1,024 bytes in a flash area of fixed-size
// blocks. Each item takes the blocks its bytes need (at least one); a few blocks are reserved for
// the store's own table. With a state file the items survive a restart of the simulator.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qlq::sim {

constexpr uint32_t kUserDataMaxItemSize = 1024;
constexpr uint32_t kUserDataBlockSize = 64;
constexpr uint32_t kUserDataTotalBlocks = 512;
constexpr uint32_t kUserDataReservedBlocks = 8;

struct UserDataUsage {
    uint32_t totalBlocks = kUserDataTotalBlocks;
    uint32_t freeBlocks = 0;
    uint32_t usedBlocks = 0;
    uint32_t reservedBlocks = kUserDataReservedBlocks;
    uint32_t badBlocks = 0;
    uint32_t items = 0;
};

class UserDataStore {
  public:
    enum class Result { kOk, kNotFound, kTooLarge, kFull };

    // Loads the items from `stateFile` when it names an existing file ("" = no persistence).
    explicit UserDataStore(std::string stateFile);

    Result Write(uint32_t id, const std::vector<uint8_t>& data);
    Result Read(uint32_t id, std::vector<uint8_t>& data) const;
    Result Erase(uint32_t id);
    void Format();
    UserDataUsage Usage() const;

    // Why loading the state file failed ("" when it did not).
    const std::string& loadError() const { return loadError_; }

  private:
    static uint32_t BlocksFor(size_t size);
    void Save() const;
    void Load();

    std::string stateFile_;
    std::map<uint32_t, std::vector<uint8_t>> items_;
    std::string loadError_;
};

}  // namespace qlq::sim
