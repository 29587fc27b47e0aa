#pragma once
// The raw mode of the socketcand protocol (CAN over TCP): every message is "< WORD ... >"; the
// server greets with "< hi >", the client opens a bus ("< open can0 >") and asks for raw mode
// ("< rawmode >"), each answered "< ok >"; then the server sends "< frame ID SECONDS.MICROS DATA >"
// for each frame on the bus and the client sends "< send ID LEN BYTE... >".
#include <cstdint>
#include <deque>
#include <string>

#include "candump_log.h"

namespace qlq::app {

constexpr const char* kSocketcandHello = "< hi >";
constexpr const char* kSocketcandOk = "< ok >";

struct SocketcandCommand {
    enum class Kind { kOpen, kRawMode, kSend, kEcho, kMalformed };
    Kind kind = Kind::kMalformed;
    std::string bus;    // kOpen
    CanFrame frame;     // kSend
    std::string error;  // kMalformed: why, for the "< error ... >" answer
};

// One message's words between '<' and '>'.
SocketcandCommand ParseSocketcandCommand(const std::string& body);

// "< frame 7E8 1700000000.123456 0641000000 >" after a line end: python-can's reader drops the byte
// that follows the last whole message of a read, and the line end is that byte rather than the '<'
// of a frame cut in two by the read.
std::string SocketcandFrameMessage(const CanFrame& frame);
// "< error TEXT >".
std::string SocketcandErrorMessage(const std::string& text);

// Cuts the client's byte stream into message bodies. Bytes outside "< ... >" are skipped; a message
// longer than any command comes out malformed.
class SocketcandSplitter {
  public:
    void Feed(const char* bytes, size_t size);
    bool Next(std::string& body);

  private:
    std::deque<std::string> bodies_;
    std::string current_;
    bool inside_ = false;
    bool overlong_ = false;
};

}  // namespace qlq::app
