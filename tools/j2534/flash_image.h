#pragma once
// The memory image of a reflash: the segments of a raw binary, Intel HEX or Motorola S-record file,
// each a start address and the bytes that follow it without a gap.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qlq::app {

struct ImageSegment {
    uint32_t address = 0;
    std::vector<uint8_t> bytes;
};

enum class ImageFormat { kBinary, kIntelHex, kSRecord };

// The format a file name suggests: .hex, .ihex, .ihx are Intel HEX; .s19, .s28, .s37, .srec, .mot
// and .s are S-records; anything else is raw binary.
ImageFormat FormatOfFileName(const std::string& path);

// Parses `text` in the given format into segments in address order, adjacent records merged.
// Throws std::runtime_error naming the line for a malformed record, a bad checksum, a missing end
// record, overlapping data or no data at all.
std::vector<ImageSegment> ParseIntelHex(const std::string& text);
std::vector<ImageSegment> ParseSRecord(const std::string& text);

// Reads the file at `path` (throws std::runtime_error "cannot open PATH: REASON" and the parse
// errors); a raw binary becomes one segment at `binaryAddress`.
std::vector<ImageSegment> ReadImage(const std::string& path, ImageFormat format, uint32_t binaryAddress);

// CRC-32 (IEEE 802.3: reflected polynomial 0xEDB88320, initial value and final XOR 0xFFFFFFFF), as
// check routines compare a segment with the memory it went to.
uint32_t Crc32(const uint8_t* data, size_t size);

}  // namespace qlq::app
