#include "candump_log.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "command_line.h"

namespace qlq::app {
namespace {

constexpr uint32_t kMax11BitId = 0x7FF;
constexpr uint32_t kMax29BitId = 0x1FFFFFFF;
// The bit that marks an error frame in the identifier of a SocketCAN frame, as candump logs it.
constexpr uint32_t kCanErrorFlag = 0x20000000;

bool AllHex(const std::string& text) {
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return !text.empty();
}

std::string WithoutPrefix(const std::string& text) {
    return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? text.substr(2) : text;
}

}  // namespace

std::string CandumpLine(const CanFrame& f) {
    char head[64];
    std::snprintf(head, sizeof head, "(%llu.%06llu) ", static_cast<unsigned long long>(f.micros / 1000000),
                  static_cast<unsigned long long>(f.micros % 1000000));
    char id[16];
    std::snprintf(id, sizeof id, f.extended ? "%08X#" : "%03X#", f.id);
    std::string line = head + f.interface + " " + id;
    char byte[4];
    for (uint8_t b : f.data) {
        std::snprintf(byte, sizeof byte, "%02X", b);
        line += byte;
    }
    return line;
}

bool ParseCandumpLine(const std::string& line, CanFrame& f, LoggedFrameKind& kind, std::string* error) {
    // (SECONDS.MICROS) IFACE ID#DATA [R|T]
    const size_t close = line.find(')');
    const size_t dot = line.find('.');
    if (line.empty() || line[0] != '(' || close == std::string::npos || dot == std::string::npos ||
        dot > close)
        return *error = "not a candump log line (\"(SECONDS.MICROS) IFACE ID#DATA\")", false;
    const std::string seconds = line.substr(1, dot - 1), micros = line.substr(dot + 1, close - dot - 1);
    if (!AllHex(seconds) || seconds.find_first_not_of("0123456789") != std::string::npos ||
        micros.size() != 6 || micros.find_first_not_of("0123456789") != std::string::npos ||
        seconds.size() > 12)
        return *error = "bad time stamp", false;
    f.micros =
        std::strtoull(seconds.c_str(), nullptr, 10) * 1000000 + std::strtoull(micros.c_str(), nullptr, 10);
    size_t at = close + 1;
    while (at < line.size() && line[at] == ' ') ++at;
    const size_t space = line.find(' ', at);
    if (space == std::string::npos || space == at)
        return *error = "no interface name", false;
    f.interface = line.substr(at, space - at);
    std::string frame = line.substr(space + 1);
    while (!frame.empty() && std::isspace(static_cast<unsigned char>(frame.back()))) frame.pop_back();
    if (frame.size() > 2 && frame[frame.size() - 2] == ' ' && (frame.back() == 'R' || frame.back() == 'T'))
        frame.resize(frame.size() - 2);
    const size_t hash = frame.find('#');
    if (hash == std::string::npos)
        return *error = "no ID#DATA", false;
    const std::string id = frame.substr(0, hash), data = frame.substr(hash + 1);
    if ((id.size() != 3 && id.size() != 8) || !AllHex(id))
        return *error = "the identifier has 3 or 8 hex digits", false;
    f.id = static_cast<uint32_t>(std::strtoul(id.c_str(), nullptr, 16));
    f.extended = id.size() == 8;
    if (f.extended && (f.id & ~kMax29BitId) == kCanErrorFlag) {
        kind = LoggedFrameKind::kError;
        return true;
    }
    if ((f.extended && f.id > kMax29BitId) || (!f.extended && f.id > kMax11BitId))
        return *error = "identifier out of range", false;
    if (!data.empty() && data[0] == '#') {
        kind = LoggedFrameKind::kFd;
        return true;
    }
    if (!data.empty() && (data[0] == 'R' || data[0] == 'r')) {
        kind = LoggedFrameKind::kRemote;
        return true;
    }
    if (data.size() % 2 || data.size() > 16 || (!data.empty() && !AllHex(data)))
        return *error = "the data is 0 to 8 bytes in hex", false;
    f.data.clear();
    for (size_t i = 0; i < data.size(); i += 2)
        f.data.push_back(static_cast<uint8_t>(std::strtoul(data.substr(i, 2).c_str(), nullptr, 16)));
    kind = LoggedFrameKind::kData;
    return true;
}

uint64_t LogClock::Stamp(unsigned long deviceMicros) {
    const uint32_t now = static_cast<uint32_t>(deviceMicros);
    if (!started_) {
        started_ = true;
        base_ = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
    } else {
        elapsed_ += static_cast<uint32_t>(now - last_);
    }
    last_ = now;
    return base_ + elapsed_;
}

std::vector<CanIdFilter> ParseCanIdFilters(const std::string& text) {
    std::vector<CanIdFilter> filters;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t colon = item.find(':');
        const std::string id = item.substr(0, colon);
        CanIdFilter f;
        f.id = ParseHex(id, "--filter identifier", kMax29BitId);
        f.extended = f.id > kMax11BitId || WithoutPrefix(id).size() > 3;
        const uint32_t all = f.extended ? kMax29BitId : kMax11BitId;
        f.mask = colon == std::string::npos ? all : ParseHex(item.substr(colon + 1), "--filter mask", all);
        filters.push_back(f);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (filters.size() > 10)
        throw UsageError("--filter takes at most 10 identifiers (a channel has 10 filters)");
    return filters;
}

bool PassesFilters(const std::vector<CanIdFilter>& filters, const CanFrame& frame) {
    if (filters.empty())
        return true;
    for (const CanIdFilter& f : filters)
        if (f.extended == frame.extended && (frame.id & f.mask) == (f.id & f.mask))
            return true;
    return false;
}

}  // namespace qlq::app
