/*
 * Keeps numbered data items in a map and charges each one whole blocks against a fixed budget. The
 * constructor fills the map from the state file; Write, Erase and Reformat change it and then call
 * Save, which writes the whole store again. A refused Write or Erase changes neither the map nor
 * the file. With an empty path the items live in memory only.
 */
#include "q4sim/protocol/user_data_store.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace qlq::sim {
namespace {

// One line per item: "item <id in hex> <data in hex>". Anything else is skipped, and so is an item
// that is too big, so a damaged file cannot overfill the store.
bool ParseItem(const std::string& line, uint32_t& id, std::vector<uint8_t>& data) {
    std::istringstream in(line);
    std::string tag, hex;
    if (!(in >> tag >> std::hex >> id) || tag != "item")
        return false;
    in >> hex;
    // An item without data has no third word: the read above fails, hex stays empty and the item
    // loads with zero bytes.
    if (hex.size() % 2 || hex.size() / 2 > kUserDataItemMaxSize)
        return false;
    data.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        unsigned byte = 0;
        if (std::sscanf(hex.c_str() + i, "%2x", &byte) != 1)
            return false;
        data.push_back(uint8_t(byte));
    }
    return true;
}

}  // namespace

UserDataStore::UserDataStore(std::string stateFile) : stateFile_(std::move(stateFile)) {
    if (stateFile_.empty())
        return;
    std::ifstream in(stateFile_);
    std::string line;
    while (std::getline(in, line)) {
        uint32_t id = 0;
        std::vector<uint8_t> data;
        if (ParseItem(line, id, data) &&
            UsedBlocks() + BlocksFor(data.size()) <= kUserDataTotalBlocks - kUserDataReservedBlocks)
            items_[id] = std::move(data);
    }
}

bool UserDataStore::Find(uint32_t id, std::vector<uint8_t>& data) const {
    auto it = items_.find(id);
    if (it == items_.end())
        return false;
    data = it->second;
    return true;
}

uint32_t UserDataStore::UsedBlocks() const {
    uint32_t used = 0;
    for (const auto& item : items_) used += BlocksFor(item.second.size());
    return used;
}

bool UserDataStore::Write(uint32_t id, const std::vector<uint8_t>& data) {
    auto it = items_.find(id);
    // The blocks of the item being replaced count as free. With 247 of the 248 usable blocks
    // taken, growing an item from 100 bytes (2 blocks) to 130 (3 blocks) gives 247 - 2 + 3 = 248
    // and still fits.
    const uint32_t freed = it == items_.end() ? 0 : BlocksFor(it->second.size());
    if (UsedBlocks() - freed + BlocksFor(data.size()) > kUserDataTotalBlocks - kUserDataReservedBlocks)
        return false;
    items_[id] = data;
    Save();
    return true;
}

bool UserDataStore::Erase(uint32_t id) {
    if (!items_.erase(id))
        return false;
    Save();
    return true;
}

void UserDataStore::Reformat() {
    items_.clear();
    Save();
}

UserDataStorageInfo UserDataStore::Info() const {
    const uint32_t used = UsedBlocks();
    // The unsigned subtraction cannot wrap, because loading and Write both keep the used blocks
    // within total minus reserved.
    return {kUserDataTotalBlocks,
            kUserDataTotalBlocks - kUserDataReservedBlocks - used,
            used,
            kUserDataReservedBlocks,
            0,
            uint32_t(items_.size())};
}

void UserDataStore::Save() const {
    if (stateFile_.empty())
        return;
    // Written beside the file and renamed over it, so a crash never leaves half a store.
    const std::string temp = stateFile_ + ".new";
    {
        std::ofstream out(temp, std::ios::trunc);
        for (const auto& item : items_) {
            out << "item " << std::hex << item.first << ' ';
            for (uint8_t b : item.second) {
                char text[3];
                std::snprintf(text, sizeof text, "%02x", b);
                out << text;
            }
            out << '\n';
        }
        if (!out)
            return;
    }
    // The block above has closed the stream by now, so its buffered text is written out before the
    // rename.
    std::rename(temp.c_str(), stateFile_.c_str());
}

}  // namespace qlq::sim
