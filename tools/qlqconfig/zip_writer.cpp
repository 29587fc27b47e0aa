/*
 * Builds the archive in two buffers that grow together: Add appends a local header and the file's
 * bytes to files_, and a matching entry to directory_. Finish joins them and writes the end
 * record. Because files_ becomes the start of the archive, its size before an addition is that
 * file's final offset. Add checks its limits before it touches either buffer, so a refused file
 * leaves the writer as it was.
 */
#include "zip_writer.h"

#include <zlib.h>

#include <limits>

namespace qlq::config {
namespace {

constexpr uint16_t kVersionNeeded = 20;  // deflate
constexpr uint16_t kUtf8Names = 1 << 11;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
constexpr uint64_t kClassicLimit = std::numeric_limits<uint32_t>::max();
constexpr size_t kMaxFiles = 0xFFFF;

// Low byte first, whatever the machine's byte order: 0x04034B50 through Put32 becomes 50 4B 03 04.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

uint16_t DosTime(const ZipTime& t) {
    // Seconds are halved to fit five bits: 13:45:30 gives 13 << 11 | 45 << 5 | 15 = 28079.
    return static_cast<uint16_t>(t.hour << 11 | t.minute << 5 | t.second / 2);
}

uint16_t DosDate(const ZipTime& t) {
    // Years outside the seven-bit range are clamped, so 1975 becomes 1980 and 2150 becomes 2107;
    // month and day stay as given.
    const unsigned year = t.year < 1980 ? 0 : (t.year > 2107 ? 127 : t.year - 1980);
    return static_cast<uint16_t>(year << 9 | t.month << 5 | t.day);
}

// Raw deflate (no zlib header), as zip stores it; false when zlib fails.
bool Deflate(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    // deflateBound gives room for the worst case, so a single call with Z_FINISH can complete the
    // stream.
    out.resize(deflateBound(&stream, static_cast<uLong>(size)));
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return result == Z_STREAM_END;
}

}  // namespace

bool ZipWriter::Add(const std::string& name, const uint8_t* data, size_t size, const ZipTime& time) {
    if (name.empty() || name.size() > 0xFFFF || fileCount_ >= kMaxFiles || size > kClassicLimit)
        return false;
    std::vector<uint8_t> packed;
    if (!Deflate(data, size, packed))
        return false;
    // An empty file is stored: its deflated form still takes some bytes, which is not less than 0.
    const bool deflated = packed.size() < size;
    const uint8_t* body = deflated ? packed.data() : data;
    const size_t bodySize = deflated ? packed.size() : size;
    const uint64_t offset = files_.size();
    const uint64_t headerSize = 30 + name.size();
    // 46 and 22 are the fixed sizes of a directory entry and of the end record. Counting them now
    // keeps the sizes and offsets that Finish writes within their 32-bit fields.
    const uint64_t directoryAfter = directory_.size() + 46 + name.size() + 22;
    if (offset + headerSize + bodySize + directoryAfter > kClassicLimit)
        return false;
    const uint32_t crc = static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), data, static_cast<uInt>(size)));
    const uint16_t method = deflated ? kMethodDeflated : kMethodStored;

    // The fields both headers share, from "version needed" to the name length.
    std::vector<uint8_t> common;
    Put16(common, kVersionNeeded);
    Put16(common, kUtf8Names);
    Put16(common, method);
    Put16(common, DosTime(time));
    Put16(common, DosDate(time));
    Put32(common, crc);
    Put32(common, static_cast<uint32_t>(bodySize));
    Put32(common, static_cast<uint32_t>(size));
    Put16(common, static_cast<uint32_t>(name.size()));

    Put32(files_, 0x04034B50);
    files_.insert(files_.end(), common.begin(), common.end());
    Put16(files_, 0);  // extra field length
    files_.insert(files_.end(), name.begin(), name.end());
    files_.insert(files_.end(), body, body + bodySize);

    Put32(directory_, 0x02014B50);
    Put16(directory_, kVersionNeeded);  // made by: MS-DOS attributes
    directory_.insert(directory_.end(), common.begin(), common.end());
    Put16(directory_, 0);  // extra field
    Put16(directory_, 0);  // comment
    Put16(directory_, 0);  // disk
    Put16(directory_, 0);  // internal attributes
    Put32(directory_, 0);  // external attributes
    Put32(directory_, static_cast<uint32_t>(offset));
    directory_.insert(directory_.end(), name.begin(), name.end());
    ++fileCount_;
    // The set serves Contains only; a repeated name still gets its own entry.
    names_.insert(name);
    return true;
}

std::vector<uint8_t> ZipWriter::Finish() && {
    std::vector<uint8_t> out = std::move(files_);
    // Taken before the directory is appended, since the end record must point to where it starts.
    const size_t directoryOffset = out.size();
    out.insert(out.end(), directory_.begin(), directory_.end());
    Put32(out, 0x06054B50);
    Put16(out, 0);  // this disk
    Put16(out, 0);  // directory's disk
    Put16(out, static_cast<uint32_t>(fileCount_));
    Put16(out, static_cast<uint32_t>(fileCount_));
    Put32(out, static_cast<uint32_t>(directory_.size()));
    Put32(out, static_cast<uint32_t>(directoryOffset));
    Put16(out, 0);  // comment length
    return out;
}

}  // namespace qlq::config
