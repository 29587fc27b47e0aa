#pragma once
// The memory image of a reflash: the segments of a raw binary, Intel HEX or Motorola S-record file,
// each a start address and the bytes that follow it without a gap.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace qlq::app {

struct ImageSegment {
    uint32_t address = 0;
    std::vector<uint8_t> bytes;
};

struct FlashImage {
    std::vector<ImageSegment> segments;  // in address order, adjacent records merged
    // What the file carries beside the image or leaves out that a technician may want to know
    // (a start address that is ignored, no way to tell a cut-off file): one sentence each.
    std::vector<std::string> notes;
};

enum class ImageFormat { kBinary, kIntelHex, kSRecord };

// The format a file name suggests: .hex, .ihex, .ihx are Intel HEX; .s19, .s28, .s37, .srec, .mot
// and .s are S-records; anything else is raw binary.
ImageFormat FormatOfFileName(const std::string& path);

// Parses the records of `in` line by line (memory grows with the data, not with the file), as
// build tools write them: Intel HEX record types 00 to 05; S-records S0 to S3, S5 to S9 with the
// termination record optional and the record count checked when present. Throws
// std::runtime_error naming the line for a malformed record, a bad checksum, a wrong record count,
// overlapping data (with both address ranges), a missing Intel HEX end-of-file record or no data.
FlashImage ParseIntelHex(std::istream& in);
FlashImage ParseSRecord(std::istream& in);

// Reads the file at `path` (throws std::runtime_error "cannot open PATH: REASON", "PATH is a
// directory", ... and the parse errors after "PATH: "); a raw binary becomes one segment at
// `binaryAddress`.
FlashImage ReadImage(const std::string& path, ImageFormat format, uint32_t binaryAddress);

// CRC-32 (IEEE 802.3: reflected polynomial 0xEDB88320, initial value and final XOR 0xFFFFFFFF), as
// check routines compare a segment with the memory it went to.
uint32_t Crc32(const uint8_t* data, size_t size);

}  // namespace qlq::app
