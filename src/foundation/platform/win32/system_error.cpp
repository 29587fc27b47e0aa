#include "foundation/platform/system_error.h"

#include <windows.h>

#include "foundation/format.h"
#include "foundation/time_text.h"

namespace qlq::platform {

std::string SystemErrorText(uint32_t code) {
    wchar_t buffer[512];
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer,
                                        sizeof buffer / sizeof buffer[0], nullptr);
    if (length == 0)
        return Format("Unknown error %u", code);
    std::string text = WideToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), length));
    // The system's texts end in a period and a line end; the caller's line supplies its own.
    while (!text.empty() &&
           (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text.empty() ? Format("Unknown error %u", code) : text;
}

}  // namespace qlq::platform
