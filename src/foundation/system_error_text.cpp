// The portable half of the system's error texts: where the text goes in a failure line.
#include "foundation/platform/system_error.h"

namespace qlq::platform {

std::string WithSystemErrorText(std::string line, uint32_t code) {
    if (code == 0)
        return line;
    size_t end = line.size();
    while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) --end;
    const std::string lineEnd = line.substr(end);
    line.resize(end);
    return line + " " + SystemErrorText(code) + "." + lineEnd;
}

}  // namespace qlq::platform
