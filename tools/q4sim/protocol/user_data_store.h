#pragma once
// The device's user data storage: numbered items of up to 1,024 bytes in a flash area of fixed
// blocks. With a state file the items survive a restart of the simulator.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qlq::sim {

constexpr uint32_t kUserDataItemMaxSize = 1024;
constexpr uint32_t kUserDataBlockSize = 64;
constexpr uint32_t kUserDataTotalBlocks = 256;
constexpr uint32_t kUserDataReservedBlocks = 8;

struct UserDataStorageInfo {
    uint32_t total, free, used, reserved, bad, items;
};

class UserDataStore {
  public:
    // Loads the state file when there is one; a missing file is an empty store.
    explicit UserDataStore(std::string stateFile);

    bool Find(uint32_t id, std::vector<uint8_t>& data) const;
    // False when the area has no room for the item.
    bool Write(uint32_t id, const std::vector<uint8_t>& data);
    bool Erase(uint32_t id);
    void Reformat();
    UserDataStorageInfo Info() const;

  private:
    static uint32_t BlocksFor(size_t size) {
        return size == 0 ? 1 : uint32_t((size + kUserDataBlockSize - 1) / kUserDataBlockSize);
    }
    uint32_t UsedBlocks() const;
    void Save() const;

    std::string stateFile_;
    std::map<uint32_t, std::vector<uint8_t>> items_;
};

}  // namespace qlq::sim
