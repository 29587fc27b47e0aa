#include "foundation/platform/system_error.h"

#include <string.h>

#include "foundation/format.h"

namespace qlq::platform {
namespace {

// strerror_r comes in two forms: the XSI one fills the buffer and returns a status, the GNU one
// returns the text (which may or may not be in the buffer).
[[maybe_unused]] const char* TextOf(int status, const char* buffer) {
    return status == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* TextOf(const char* text, const char*) {
    return text;
}

}  // namespace

std::string SystemErrorText(uint32_t code) {
    char buffer[256] = {};
    const char* text = TextOf(strerror_r(static_cast<int>(code), buffer, sizeof buffer), buffer);
    if (text == nullptr || *text == '\0')
        return Format("Unknown error %u", code);
    return text;
}

}  // namespace qlq::platform
