/*
 * Turns status numbers into names by table index and copies description text into a fixed-size
 * buffer.
 */
#include "device/status_text.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace qlq {

namespace {
// The position in the table is the status value, so the order must stay: status 9 gives
// "ERR_TIMEOUT". A name inserted in the middle would shift the ones after it.
constexpr const char* kStatusNames[] = {
    "STATUS_NOERROR",           "ERR_NOT_SUPPORTED",
    "ERR_INVALID_CHANNEL_ID",   "ERR_INVALID_PROTOCOL_ID",
    "ERR_NULL_PARAMETER",       "ERR_INVALID_IOCTL_VALUE",
    "ERR_INVALID_FLAGS",        "ERR_FAILED",
    "ERR_DEVICE_NOT_CONNECTED", "ERR_TIMEOUT",
    "ERR_INVALID_MSG",          "ERR_INVALID_TIME_INTERVAL",
    "ERR_EXCEEDED_LIMIT",       "ERR_INVALID_MSG_ID",
    "ERR_DEVICE_IN_USE",        "ERR_INVALID_IOCTL_ID",
    "ERR_BUFFER_EMPTY",         "ERR_BUFFER_FULL",
    "ERR_BUFFER_OVERFLOW",      "ERR_PIN_INVALID",
    "ERR_CHANNEL_IN_USE",       "ERR_MSG_PROTOCOL_ID",
    "ERR_INVALID_FILTER_ID",    "ERR_NO_FLOW_CONTROL",
    "ERR_NOT_UNIQUE",           "ERR_INVALID_BAUDRATE",
    "ERR_INVALID_DEVICE_ID",
};
constexpr size_t kDescriptionBuffer = 80;
}  // namespace

const char* GetStatusName(uint32_t status) {
    // The status is unsigned, so one comparison bounds the index on both sides.
    return status < std::size(kStatusNames) ? kStatusNames[status] : "UNKNOWN";
}

void CopyErrorDescription(char* buffer80, const std::string& text) {
    std::memset(buffer80, 0, kDescriptionBuffer);
    // A 100-byte text is cut to its first 79 bytes.
    std::memcpy(buffer80, text.data(), std::min(text.size(), kDescriptionBuffer - 1));
}

}  // namespace qlq
