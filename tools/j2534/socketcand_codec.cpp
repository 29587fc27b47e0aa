#include "socketcand_codec.h"

#include <cctype>
#include <cstdio>
#include <sstream>
#include <vector>

namespace qlq::app {
namespace {

// "send 1FFFFFFF 8" and eight bytes of two digits with their spaces, with room to spare.
constexpr size_t kLongestMessage = 64;

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

bool ParseHexWord(const std::string& word, size_t maxDigits, uint32_t& value) {
    if (word.empty() || word.size() > maxDigits)
        return false;
    value = 0;
    for (char c : word) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (!std::isxdigit(u))
            return false;
        value = value * 16 + static_cast<uint32_t>(std::isdigit(u) ? u - '0' : std::toupper(u) - 'A' + 10);
    }
    return true;
}

SocketcandCommand Malformed(const std::string& error) {
    SocketcandCommand command;
    command.error = error;
    return command;
}

// send ID LEN BYTE...: an identifier of more than three digits, or above 0x7FF, is a 29-bit one.
SocketcandCommand ParseSend(const std::vector<std::string>& words) {
    SocketcandCommand command;
    uint32_t id = 0, length = 0;
    if (words.size() < 3 || !ParseHexWord(words[1], 8, id) || id > 0x1FFFFFFF)
        return Malformed("send needs an identifier of at most 29 bits in hex");
    if (!ParseHexWord(words[2], 1, length) || length > 8)
        return Malformed("send needs a length of 0 to 8");
    if (words.size() != 3 + length)
        return Malformed("send has " + std::to_string(words.size() - 3) + " data bytes for a length of " +
                         std::to_string(length));
    command.frame.id = id;
    command.frame.extended = words[1].size() > 3 || id > 0x7FF;
    for (size_t i = 3; i < words.size(); ++i) {
        uint32_t byte = 0;
        if (!ParseHexWord(words[i], 2, byte))
            return Malformed("send data bytes are hex numbers of one or two digits");
        command.frame.data.push_back(static_cast<uint8_t>(byte));
    }
    command.kind = SocketcandCommand::Kind::kSend;
    return command;
}

}  // namespace

SocketcandCommand ParseSocketcandCommand(const std::string& body) {
    const std::vector<std::string> words = Words(body);
    if (words.empty())
        return Malformed("empty or overlong message");
    SocketcandCommand command;
    if (words[0] == "send")
        return ParseSend(words);
    if (words[0] == "open" && words.size() == 2) {
        command.kind = SocketcandCommand::Kind::kOpen;
        command.bus = words[1];
    } else if (words[0] == "rawmode" && words.size() == 1) {
        command.kind = SocketcandCommand::Kind::kRawMode;
    } else if (words[0] == "echo" && words.size() == 1) {
        command.kind = SocketcandCommand::Kind::kEcho;
    } else {
        return Malformed("unknown command " + words[0] + " (this server has the raw mode only)");
    }
    return command;
}

std::string SocketcandFrameMessage(const CanFrame& frame) {
    char head[64];
    std::snprintf(head, sizeof head,
                  frame.extended ? "\n< frame %08X %llu.%06llu " : "\n< frame %03X %llu.%06llu ", frame.id,
                  static_cast<unsigned long long>(frame.micros / 1000000),
                  static_cast<unsigned long long>(frame.micros % 1000000));
    std::string message = head;
    char byte[4];
    for (uint8_t b : frame.data) {
        std::snprintf(byte, sizeof byte, "%02X", b);
        message += byte;
    }
    return message + " >";
}

std::string SocketcandErrorMessage(const std::string& text) {
    return "< error " + text + " >";
}

void SocketcandSplitter::Feed(const char* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        const char c = bytes[i];
        if (!inside_) {
            inside_ = c == '<';
            continue;
        }
        if (c == '>') {
            bodies_.push_back(overlong_ ? std::string() : current_);
            current_.clear();
            inside_ = overlong_ = false;
        } else if (current_.size() < kLongestMessage) {
            current_ += c;
        } else {
            overlong_ = true;
        }
    }
}

bool SocketcandSplitter::Next(std::string& body) {
    if (bodies_.empty())
        return false;
    body = std::move(bodies_.front());
    bodies_.pop_front();
    return true;
}

}  // namespace qlq::app
