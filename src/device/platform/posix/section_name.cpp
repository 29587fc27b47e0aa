#include "device/platform/section_name.h"

namespace qlq::platform {

// shm_open wants "/name" with no further '/' and at most 255 bytes. The product name carries a data
// port string chosen by the application ("com:///dev/ttyUSB0", "tcp://10.0.0.5:1302"), so every byte
// outside [A-Za-z0-9._-] becomes '_' and the result is cut to fit:
//   "Orvane-J2534: tcp://10.0.0.5:1302"  ->  "/Orvane-J2534__tcp___10.0.0.5_1302"
// A reader on the same machine applies the same mapping to find the section.
std::string SharedSectionName(const std::string& productName) {
    constexpr size_t kMaxNameBytes = 255;
    std::string name = "/";
    for (char c : productName) {
        if (name.size() == kMaxNameBytes)
            break;
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '.' || c == '_' || c == '-';
        name += kept ? c : '_';
    }
    return name;
}

}  // namespace qlq::platform
