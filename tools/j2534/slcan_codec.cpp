#include "slcan_codec.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace qlq::app {
namespace {

// The rates of S0 .. S8.
constexpr uint32_t kSlcanBitrates[] = {10000, 20000, 50000, 100000, 125000, 250000, 500000, 800000, 1000000};

// "T" + 8 identifier digits + the length + 16 data digits is the longest command.
constexpr size_t kLongestCommand = 26;
constexpr size_t kMinutesMs = 60000;

bool ParseHexField(const std::string& text, size_t at, size_t digits, uint32_t& value) {
    if (at + digits > text.size())
        return false;
    value = 0;
    for (size_t i = at; i < at + digits; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isxdigit(c))
            return false;
        value = value * 16 + static_cast<uint32_t>(std::isdigit(c) ? c - '0' : std::toupper(c) - 'A' + 10);
    }
    return true;
}

// tIIIL<data>, TIIIIIIIIL<data>, rIIIL, RIIIIIIIIL.
bool ParseFrame(const std::string& line, bool extended, bool remote, CanFrame& frame) {
    const size_t idDigits = extended ? 8 : 3;
    uint32_t id = 0, length = 0;
    if (!ParseHexField(line, 1, idDigits, id) || id > (extended ? 0x1FFFFFFFu : 0x7FFu) ||
        line.size() < 2 + idDigits || line[1 + idDigits] < '0' || line[1 + idDigits] > '8')
        return false;
    length = static_cast<uint32_t>(line[1 + idDigits] - '0');
    const size_t dataAt = 2 + idDigits;
    if (line.size() != dataAt + (remote ? 0 : 2 * length))
        return false;
    frame = CanFrame{};
    frame.id = id;
    frame.extended = extended;
    for (uint32_t i = 0; !remote && i < length; ++i) {
        uint32_t byte = 0;
        if (!ParseHexField(line, dataAt + 2 * i, 2, byte))
            return false;
        frame.data.push_back(static_cast<uint8_t>(byte));
    }
    return true;
}

}  // namespace

SlcanCommand ParseSlcanCommand(const std::string& line) {
    using Kind = SlcanCommand::Kind;
    SlcanCommand command;
    if (line.empty())
        return command;
    const char code = line[0];
    if (line.size() == 1) {
        switch (code) {
            case 'O':
                command.kind = Kind::kOpen;
                return command;
            case 'L':
                command.kind = Kind::kListenOnly;
                return command;
            case 'C':
                command.kind = Kind::kClose;
                return command;
            case 'V':
                command.kind = Kind::kVersion;
                return command;
            case 'v':
                command.kind = Kind::kSoftwareVersion;
                return command;
            case 'N':
                command.kind = Kind::kSerialNumber;
                return command;
            case 'F':
                command.kind = Kind::kStatusFlags;
                return command;
            default:
                return command;
        }
    }
    if (line.size() == 2 && code == 'S' && line[1] >= '0' && line[1] <= '8') {
        command.kind = Kind::kSetBitrate;
        command.bitrate = kSlcanBitrates[line[1] - '0'];
    } else if (line.size() == 2 && code == 'Z' && (line[1] == '0' || line[1] == '1')) {
        command.kind = Kind::kTimestamps;
        command.timestamps = line[1] == '1';
    } else if ((code == 't' || code == 'T') && ParseFrame(line, code == 'T', false, command.frame)) {
        command.kind = Kind::kSend;
    } else if ((code == 'r' || code == 'R') && ParseFrame(line, code == 'R', true, command.frame)) {
        command.kind = Kind::kSendRemote;
    }
    return command;
}

std::string SlcanFrameLine(const CanFrame& frame, std::optional<uint32_t> timestampMs) {
    char text[48];
    int n = std::snprintf(text, sizeof text, frame.extended ? "T%08X%zu" : "t%03X%zu", frame.id,
                          frame.data.size());
    for (size_t i = 0; i < frame.data.size() && i < 8; ++i)
        n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%02X", frame.data[i]);
    if (timestampMs)
        n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%04X",
                           static_cast<unsigned>(*timestampMs % kMinutesMs));
    return std::string(text, static_cast<size_t>(n)) + kSlcanAcknowledge;
}

std::string SlcanStatusLine(uint8_t flags) {
    char text[16];
    std::snprintf(text, sizeof text, "F%02X\r", flags);
    return text;
}

std::string SlcanVersionLine(const std::string& firmwareVersion) {
    // The version is the first word that begins with a digit: "Q4SIM 1.4.2" is 1.4.
    size_t at = 0;
    while (at < firmwareVersion.size() &&
           !(std::isdigit(static_cast<unsigned char>(firmwareVersion[at])) &&
             (at == 0 || std::isspace(static_cast<unsigned char>(firmwareVersion[at - 1])))))
        ++at;
    unsigned numbers[2] = {0, 0};
    for (unsigned& number : numbers) {
        if (at >= firmwareVersion.size() || !std::isdigit(static_cast<unsigned char>(firmwareVersion[at])))
            break;
        for (; at < firmwareVersion.size() && std::isdigit(static_cast<unsigned char>(firmwareVersion[at]));
             ++at)
            number = std::min(99u, number * 10 + static_cast<unsigned>(firmwareVersion[at] - '0'));
        if (at < firmwareVersion.size() && firmwareVersion[at] == '.')
            ++at;
        else
            break;
    }
    char text[16];
    std::snprintf(text, sizeof text, "V%02u%02u\r", numbers[0], numbers[1]);
    return text;
}

std::string SlcanSerialLine(const std::string& serialNumber) {
    std::string last;
    for (auto c = serialNumber.rbegin(); c != serialNumber.rend() && last.size() < 4; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)))
            last.insert(last.begin(), *c);
    return "N" + std::string(4 - last.size(), '0') + last + kSlcanAcknowledge;
}

std::string SlcanTextLine(char code, const std::string& text) {
    std::string line(1, code);
    for (char c : text)
        if (std::isprint(static_cast<unsigned char>(c)))
            line += c;
    return line + kSlcanAcknowledge;
}

void SlcanLineSplitter::Feed(const char* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n') {
            // An empty line (the '\n' of "\r\n", a client flushing the adapter) asks nothing.
            if (overlong_)
                lines_.emplace_back(1, '\0');
            else if (!current_.empty())
                lines_.push_back(current_);
            current_.clear();
            overlong_ = false;
        } else if (current_.size() < kLongestCommand) {
            current_ += c;
        } else {
            overlong_ = true;
        }
    }
}

bool SlcanLineSplitter::Next(std::string& line) {
    if (lines_.empty())
        return false;
    line = std::move(lines_.front());
    lines_.pop_front();
    return true;
}

void SlcanLineSplitter::Clear() {
    lines_.clear();
    current_.clear();
    overlong_ = false;
}

}  // namespace qlq::app
