#include "flash_image.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "input_file.h"

namespace qlq::app {
namespace {

// Far above any ECU's flash (a full 16 MiB device is under 48 MiB as Intel HEX).
constexpr uintmax_t kMaxImageFileSize = uintmax_t{128} << 20;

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

// The hex digits of one record after its start character, as bytes.
std::vector<uint8_t> RecordBytes(const std::string& digits, size_t line) {
    if (digits.size() % 2)
        throw LineError(line, "odd number of hex digits");
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < digits.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(digits[i])) ||
            !std::isxdigit(static_cast<unsigned char>(digits[i + 1])))
            throw LineError(line, "not hexadecimal");
        bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Data by address, merged into segments once all records are read.
class SegmentBuilder {
  public:
    void Add(uint64_t address, const uint8_t* data, size_t size, size_t line) {
        if (size == 0)
            return;
        if (address + size > 0x100000000ull)
            throw LineError(line, "data beyond the 4 GiB address space");
        auto next = chunks_.lower_bound(static_cast<uint32_t>(address));
        if (next != chunks_.end() && next->first < address + size)
            throw LineError(line, "data overlaps an earlier record");
        if (next != chunks_.begin()) {
            auto previous = std::prev(next);
            if (uint64_t{previous->first} + previous->second.size() > address)
                throw LineError(line, "data overlaps an earlier record");
        }
        chunks_[static_cast<uint32_t>(address)].assign(data, data + size);
    }

    std::vector<ImageSegment> Segments() const {
        std::vector<ImageSegment> segments;
        for (const auto& [address, bytes] : chunks_) {
            if (!segments.empty() &&
                uint64_t{segments.back().address} + segments.back().bytes.size() == address) {
                segments.back().bytes.insert(segments.back().bytes.end(), bytes.begin(), bytes.end());
                continue;
            }
            segments.push_back({address, bytes});
        }
        if (segments.empty())
            throw std::runtime_error("no data records");
        return segments;
    }

  private:
    std::map<uint32_t, std::vector<uint8_t>> chunks_;
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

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

std::vector<ImageSegment> ParseIntelHex(const std::string& text) {
    SegmentBuilder builder;
    uint32_t base = 0;
    bool ended = false;
    const std::vector<std::string> lines = Lines(text);
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        const size_t number = n + 1;
        if (line.empty())
            continue;
        if (ended)
            throw LineError(number, "data after the end-of-file record");
        if (line[0] != ':')
            throw LineError(number, "an Intel HEX record starts with ':'");
        const std::vector<uint8_t> b = RecordBytes(line.substr(1), number);
        if (b.size() < 5 || b.size() != size_t{b[0]} + 5)
            throw LineError(number, "record length does not match its byte count");
        uint8_t sum = 0;
        for (uint8_t byte : b) sum = static_cast<uint8_t>(sum + byte);
        if (sum != 0)
            throw LineError(number, "checksum mismatch");
        const uint16_t offset = static_cast<uint16_t>((b[1] << 8) | b[2]);
        const uint8_t type = b[3];
        switch (type) {
            case 0x00:
                builder.Add(uint64_t{base} + offset, b.data() + 4, b[0], number);
                break;
            case 0x01:
                ended = true;
                break;
            case 0x02:  // extended segment address: paragraph number
            case 0x04:  // extended linear address: the upper 16 bits
                if (b[0] != 2)
                    throw LineError(number, "address record with a length other than 2");
                base = type == 0x02 ? uint32_t((b[4] << 8) | b[5]) << 4 : uint32_t((b[4] << 8) | b[5]) << 16;
                break;
            case 0x03:
            case 0x05:  // start addresses: not part of the memory image
                break;
            default:
                throw LineError(number, "unknown record type " + std::to_string(type));
        }
    }
    if (!ended)
        throw std::runtime_error("no end-of-file record");
    return builder.Segments();
}

std::vector<ImageSegment> ParseSRecord(const std::string& text) {
    SegmentBuilder builder;
    bool ended = false;
    const std::vector<std::string> lines = Lines(text);
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        const size_t number = n + 1;
        if (line.empty())
            continue;
        if (line.size() < 4 || line[0] != 'S' || !std::isdigit(static_cast<unsigned char>(line[1])))
            throw LineError(number, "an S-record starts with S and its type digit");
        const int type = line[1] - '0';
        const std::vector<uint8_t> b = RecordBytes(line.substr(2), number);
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
        if (ended && type >= 1 && type <= 3)
            throw LineError(number, "data after the termination record");
        uint32_t address = 0;
        for (size_t i = 0; i < addressBytes; ++i) address = (address << 8) | b[1 + i];
        if (type >= 1 && type <= 3)
            builder.Add(address, b.data() + 1 + addressBytes, b.size() - 2 - addressBytes, number);
        else if (type >= 7)
            ended = true;
    }
    if (!ended)
        throw std::runtime_error("no termination record (S7, S8 or S9)");
    return builder.Segments();
}

std::vector<ImageSegment> ReadImage(const std::string& path, ImageFormat format, uint32_t binaryAddress) {
    CheckInputFile(path, kMaxImageFileSize);
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad())
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    if (content.empty())
        throw std::runtime_error(path + " is empty; there is nothing to download");
    try {
        if (format == ImageFormat::kIntelHex)
            return ParseIntelHex(content);
        if (format == ImageFormat::kSRecord)
            return ParseSRecord(content);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
    if (uint64_t{binaryAddress} + content.size() > 0x100000000ull)
        throw std::runtime_error(path + " does not fit below 4 GiB at its address");
    return {{binaryAddress, std::vector<uint8_t>(content.begin(), content.end())}};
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
