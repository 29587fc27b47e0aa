// obd: the OBD-II basics a technician reads first, over ISO 15765 at 500 kbit/s.
#include <cstdio>
#include <string>

#include "command_line.h"
#include "commands/command_support.h"
#include "commands/commands.h"
#include "diagnostic_link.h"
#include "session.h"

namespace qlq::app {
namespace {

// The answer to `request` with at least `minimum` bytes and the request's PID echoed where there is one.
std::vector<uint8_t> Ask(DiagnosticLink& link, const std::vector<uint8_t>& request, size_t minimum) {
    std::vector<uint8_t> answer = link.Request(request);
    const bool pidEchoed = request.size() < 2 || (answer.size() >= 2 && answer[1] == request[1]);
    if (answer.size() < minimum || !pidEchoed)
        throw SessionError("malformed answer to " + HexText(request) + ": " + HexText(answer));
    return answer;
}

std::string Vin(DiagnosticLink& link) {
    const std::vector<uint8_t> answer = Ask(link, {0x09, 0x02}, 3);
    // 49 02, the number of data items, then the 17 characters.
    std::string vin;
    for (size_t i = 3; i < answer.size(); ++i)
        if (answer[i] >= 0x20 && answer[i] < 0x7F)
            vin += static_cast<char>(answer[i]);
    return vin;
}

std::string SupportedPids(DiagnosticLink& link) {
    std::string list;
    for (uint32_t base = 0x00; base <= 0xE0; base += 0x20) {
        const std::vector<uint8_t> answer = Ask(link, {0x01, static_cast<uint8_t>(base)}, 6);
        const uint32_t bits = (uint32_t(answer[2]) << 24) | (uint32_t(answer[3]) << 16) |
                              (uint32_t(answer[4]) << 8) | answer[5];
        for (uint32_t n = 1; n <= 32; ++n) {
            if (!(bits & (1u << (32 - n))))
                continue;
            char pid[8];
            std::snprintf(pid, sizeof pid, "%s%02X", list.empty() ? "" : " ", base + n);
            list += pid;
        }
        if (!(bits & 1u))
            break;  // the next range is not supported
    }
    return list.empty() ? "none" : list;
}

std::string DtcText(uint8_t high, uint8_t low) {
    static const char kSystems[] = {'P', 'C', 'B', 'U'};
    char text[8];
    std::snprintf(text, sizeof text, "%c%X%X%02X", kSystems[high >> 6], (high >> 4) & 0x3, high & 0xF, low);
    return text;
}

std::string StoredDtcs(DiagnosticLink& link) {
    // 43, the number of codes, then two bytes per code.
    const std::vector<uint8_t> answer = Ask(link, {0x03}, 2);
    const size_t count = answer[1];
    if (answer.size() < 2 + 2 * count)
        throw SessionError("malformed answer to 03: " + HexText(answer));
    std::string list;
    for (size_t i = 0; i < count; ++i) list += (i ? " " : "") + DtcText(answer[2 + 2 * i], answer[3 + 2 * i]);
    return count == 0 ? "none" : list;
}

}  // namespace

int RunObd(const Context& context, const std::vector<std::string>& words) {
    const std::string port = OnlyPort(Arguments(words, {}).positional());
    const auto library = LoadLibrary(context.libraryPath);
    Device device(*library, port);
    DiagnosticLink link(device, ParseEcuAddress("7E0"));

    std::printf("VIN:                 %s\n", Vin(link).c_str());
    std::printf("Supported PIDs:      %s\n", SupportedPids(link).c_str());
    const std::vector<uint8_t> rpm = Ask(link, {0x01, 0x0C}, 4);
    std::printf("Engine speed:        %.2f rpm\n", ((rpm[2] << 8) | rpm[3]) / 4.0);
    const std::vector<uint8_t> speed = Ask(link, {0x01, 0x0D}, 3);
    std::printf("Vehicle speed:       %u km/h\n", static_cast<unsigned>(speed[2]));
    const std::vector<uint8_t> coolant = Ask(link, {0x01, 0x05}, 3);
    std::printf("Coolant temperature: %d deg C\n", static_cast<int>(coolant[2]) - 40);
    std::printf("Stored DTCs:         %s\n", StoredDtcs(link).c_str());

    link.channel().Disconnect();
    device.Close();
    return 0;
}

}  // namespace qlq::app
