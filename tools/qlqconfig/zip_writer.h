#pragma once
// A zip archive built in memory: each file deflated (or stored, when deflating would not make it
// smaller), names in UTF-8, the classic format without the 64-bit extension, so every unzip and
// Windows' own folder view read it.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace qlq::config {

// A file's time as zip keeps it: local time to two seconds, years 1980 to 2107.
struct ZipTime {
    unsigned year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

class ZipWriter {
  public:
    // Adds a file. False (and nothing added) when the archive would outgrow the classic format
    // (4 GiB, 65,535 files), the name is empty or longer than 65,535 bytes, or zlib fails.
    bool Add(const std::string& name, const uint8_t* data, size_t size, const ZipTime& time);
    bool Add(const std::string& name, const std::string& text, const ZipTime& time) {
        return Add(name, reinterpret_cast<const uint8_t*>(text.data()), text.size(), time);
    }

    // The whole archive: the files, the central directory and its end record. The files' bytes
    // move into it rather than being copied (an archive may be hundreds of MiB), so it is called
    // once, on a writer given up: std::move(zip).Finish().
    std::vector<uint8_t> Finish() &&;

    size_t fileCount() const { return fileCount_; }
    bool Contains(const std::string& name) const { return names_.count(name) != 0; }

  private:
    std::vector<uint8_t> files_;      // local headers and file data
    std::vector<uint8_t> directory_;  // central directory entries
    size_t fileCount_ = 0;
    std::set<std::string> names_;
};

}  // namespace qlq::config
