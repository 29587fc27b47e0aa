#include "flash_image.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "foundation/byte_order.h"
#include "foundation/codecs.h"
#include "input_file.h"

namespace qlq::app {
namespace {

// Far above any ECU's flash (a full 16 MiB device is under 48 MiB as Intel HEX).
constexpr uintmax_t kMaxImageFileSize = uintmax_t{128} << 20;
// The longest record of either format is about 520 characters (255 data bytes in hex); a longer line
// is no record, and reading it whole could take any amount of memory.
constexpr size_t kMaxLineLength = 1024;
constexpr uint64_t kAddressSpace = 0x100000000ull;
constexpr uint32_t kSegmentSize = 0x10000;  // what an Intel HEX segment-addressed record can reach

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::runtime_error LineError(size_t line, const std::string& what) {
    return std::runtime_error("line " + std::to_string(line) + ": " + what);
}

std::string RangeText(uint64_t address, uint64_t size) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%08llX-0x%08llX", static_cast<unsigned long long>(address),
                  static_cast<unsigned long long>(address + size - 1));
    return text;
}

// The lines of a record file one at a time, without their line end and trailing blanks.
class RecordLines {
  public:
    explicit RecordLines(std::istream& in) : buffer_(in.rdbuf()) {}

    // False at the end of the input.
    bool Next(std::string& line) {
        line.clear();
        if (!buffer_)
            return false;
        int c = buffer_->sbumpc();
        if (c == std::char_traits<char>::eof())
            return false;
        ++number_;
        for (; c != std::char_traits<char>::eof() && c != '\n'; c = buffer_->sbumpc()) {
            if (line.size() >= kMaxLineLength)
                throw LineError(number_, "longer than " + std::to_string(kMaxLineLength) +
                                             " characters; no record is that long");
            line += static_cast<char>(c);
        }
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        return true;
    }
    size_t number() const { return number_; }

  private:
    std::streambuf* buffer_;
    size_t number_ = 0;
};

// The hex digits of one record from `start` on, as bytes.
std::vector<uint8_t> RecordBytes(const std::string& line, size_t start, size_t number) {
    if ((line.size() - start) % 2)
        throw LineError(number, "odd number of hex digits");
    std::vector<uint8_t> bytes;
    bytes.reserve((line.size() - start) / 2);
    for (size_t i = start; i < line.size(); i += 2) {
        const int high = HexDigitValue(line[i]), low = HexDigitValue(line[i + 1]);
        if (high < 0 || low < 0)
            throw LineError(number, "not hexadecimal");
        bytes.push_back(static_cast<uint8_t>((high << 4) | low));
    }
    return bytes;
}

// Data by address, merged with its neighbours as records arrive, so that memory grows with the
// image and not with its number of records.
class SegmentBuilder {
  public:
    void Add(uint64_t address, const uint8_t* data, size_t size, size_t line) {
        if (size == 0)
            return;
        if (address + size > kAddressSpace)
            throw LineError(line, "data beyond the 4 GiB address space");
        const auto next = chunks_.lower_bound(static_cast<uint32_t>(address));
        if (next != chunks_.end() && next->first < address + size)
            throw Overlap(address, size, line, *next);
        auto previous = next == chunks_.begin() ? chunks_.end() : std::prev(next);
        if (previous != chunks_.end()) {
            const uint64_t previousEnd = uint64_t{previous->first} + previous->second.bytes.size();
            if (previousEnd > address)
                throw Overlap(address, size, line, *previous);
            if (previousEnd != address)
                previous = chunks_.end();
        }
        Chunk& chunk =
            previous != chunks_.end()
                ? previous->second
                : chunks_.emplace_hint(next, static_cast<uint32_t>(address), Chunk{{}, line, line})->second;
        chunk.Append(data, data + size, line, line);
        if (next != chunks_.end() && next->first == address + size) {
            chunk.Append(next->second.bytes.begin(), next->second.bytes.end(), next->second.firstLine,
                         next->second.lastLine);
            chunks_.erase(next);
        }
    }

    std::vector<ImageSegment> Segments() {
        std::vector<ImageSegment> segments;
        for (auto& [address, chunk] : chunks_) segments.push_back({address, std::move(chunk.bytes)});
        chunks_.clear();
        if (segments.empty())
            throw std::runtime_error("no data records");
        return segments;
    }

  private:
    struct Chunk {
        std::vector<uint8_t> bytes;
        size_t firstLine, lastLine;
        template <typename Iterator>
        void Append(Iterator first, Iterator last, size_t fromLine, size_t toLine) {
            bytes.insert(bytes.end(), first, last);
            firstLine = std::min(firstLine, fromLine);
            lastLine = std::max(lastLine, toLine);
        }
    };

    static std::runtime_error Overlap(uint64_t address, size_t size, size_t line,
                                      const std::pair<const uint32_t, Chunk>& earlier) {
        const Chunk& c = earlier.second;
        const std::string lines = c.firstLine == c.lastLine ? "line " + std::to_string(c.firstLine)
                                                            : "lines " + std::to_string(c.firstLine) +
                                                                  " to " + std::to_string(c.lastLine);
        return LineError(line, "data at " + RangeText(address, size) + " overlaps " +
                                   RangeText(earlier.first, c.bytes.size()) + " (" + lines + ")");
    }

    std::map<uint32_t, Chunk> chunks_;
};

}  // namespace

ImageFormat FormatOfFileName(const std::string& path) {
    const std::string name = Lower(path);
    for (const char* ext : {".hex", ".ihex", ".ihx"})
        if (EndsWith(name, ext))
            return ImageFormat::kIntelHex;
    for (const char* ext : {".s19", ".s28", ".s37", ".srec", ".mot", ".s"})
        if (EndsWith(name, ext))
            return ImageFormat::kSRecord;
    return ImageFormat::kBinary;
}

FlashImage ParseIntelHex(std::istream& in) {
    FlashImage image;
    SegmentBuilder builder;
    uint32_t base = 0;
    bool segmentAddressing = false;  // type 02: data wraps inside its 64 KiB segment
    bool ended = false;
    RecordLines lines(in);
    std::string line;
    while (lines.Next(line)) {
        const size_t number = lines.number();
        if (line.empty())
            continue;
        if (ended)
            throw LineError(number, "data after the end-of-file record");
        if (line[0] != ':')
            throw LineError(number, "an Intel HEX record starts with ':'");
        const std::vector<uint8_t> b = RecordBytes(line, 1, number);
        if (b.size() < 5 || b.size() != size_t{b[0]} + 5)
            throw LineError(number, "record length does not match its byte count");
        uint8_t sum = 0;
        for (uint8_t byte : b) sum = static_cast<uint8_t>(sum + byte);
        if (sum != 0)
            throw LineError(number, "checksum mismatch");
        const uint32_t offset = ReadBE(b.data() + 1, 2);
        const uint8_t type = b[3];
        const uint8_t* data = b.data() + 4;
        const size_t size = b[0];
        switch (type) {
            case 0x00:
                if (segmentAddressing && offset + size > kSegmentSize) {
                    const size_t first = kSegmentSize - offset;
                    builder.Add(uint64_t{base} + offset, data, first, number);
                    builder.Add(base, data + first, size - first, number);
                } else {
                    builder.Add(uint64_t{base} + offset, data, size, number);
                }
                break;
            case 0x01:
                ended = true;
                break;
            case 0x02:  // extended segment address: a paragraph number
            case 0x04:  // extended linear address: the upper 16 bits
                if (size != 2)
                    throw LineError(number, "address record with a length other than 2");
                segmentAddressing = type == 0x02;
                base = ReadBE(b.data() + 4, 2) << (segmentAddressing ? 4 : 16);
                break;
            case 0x03:  // start segment address (CS:IP)
            case 0x05:  // start linear address
                if (size != 4)
                    throw LineError(number, "start address record with a length other than 4");
                image.notes.push_back("line " + std::to_string(number) +
                                      ": the start address record (type 0" + std::to_string(type) +
                                      ") is ignored; a download writes memory only");
                break;
            default:
                throw LineError(number, "unknown record type " + std::to_string(type));
        }
    }
    if (!ended)
        throw std::runtime_error("no end-of-file record (type 01)");
    image.segments = builder.Segments();
    return image;
}

FlashImage ParseSRecord(std::istream& in) {
    FlashImage image;
    SegmentBuilder builder;
    size_t dataRecords = 0;
    bool ended = false, counted = false;
    RecordLines lines(in);
    std::string line;
    while (lines.Next(line)) {
        const size_t number = lines.number();
        if (line.empty())
            continue;
        if (line.size() < 4 || line[0] != 'S' || !std::isdigit(static_cast<unsigned char>(line[1])))
            throw LineError(number, "an S-record starts with S and its type digit");
        const int type = line[1] - '0';
        const std::vector<uint8_t> b = RecordBytes(line, 2, number);
        if (b.empty() || b.size() != size_t{b[0]} + 1)
            throw LineError(number, "record length does not match its byte count");
        uint8_t sum = 0;
        for (size_t i = 0; i + 1 < b.size(); ++i) sum = static_cast<uint8_t>(sum + b[i]);
        if (static_cast<uint8_t>(~sum) != b.back())
            throw LineError(number, "checksum mismatch");
        static const size_t kAddressBytes[] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
        const size_t addressBytes = kAddressBytes[type];
        if (type == 4 || b.size() < 2 + addressBytes)
            throw LineError(number, "unknown or short record");
        const uint32_t address = ReadBE(b.data() + 1, addressBytes);
        if (type >= 1 && type <= 3) {
            if (ended)
                throw LineError(number, "data after the termination record");
            builder.Add(address, b.data() + 1 + addressBytes, b.size() - 2 - addressBytes, number);
            ++dataRecords;
        } else if (type == 5 || type == 6) {
            // The count of the data records before it.
            if (address != dataRecords)
                throw LineError(number, "the record count says " + std::to_string(address) +
                                            " data records, the file has " + std::to_string(dataRecords) +
                                            " before it");
            counted = true;
        } else if (type >= 7) {
            ended = true;
        }
    }
    if (!ended && !counted)
        image.notes.push_back(
            "no termination record (S7, S8 or S9) and no record count (S5 or S6): a file cut short would "
            "not be noticed");
    image.segments = builder.Segments();
    return image;
}

FlashImage ReadImage(const std::string& path, ImageFormat format, uint32_t binaryAddress) {
    CheckInputFile(path, kMaxImageFileSize);
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    if (file.peek() == std::ifstream::traits_type::eof()) {
        if (file.bad())
            throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
        throw std::runtime_error(path + " is empty; there is nothing to download");
    }
    FlashImage image;
    try {
        if (format == ImageFormat::kIntelHex)
            image = ParseIntelHex(file);
        else if (format == ImageFormat::kSRecord)
            image = ParseSRecord(file);
        else
            image.segments.push_back(
                {binaryAddress, std::vector<uint8_t>((std::istreambuf_iterator<char>(file)),
                                                     std::istreambuf_iterator<char>())});
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
    if (file.bad())
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    if (format == ImageFormat::kBinary &&
        uint64_t{binaryAddress} + image.segments[0].bytes.size() > kAddressSpace)
        throw std::runtime_error(path + " does not fit below 4 GiB at its address");
    return image;
}

uint32_t Crc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

}  // namespace qlq::app
