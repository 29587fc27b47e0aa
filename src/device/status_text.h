#pragma once
// J2534 status names for trace lines, and the hand-over of a description into the caller's buffer.
#include <cstdint>
#include <string>

namespace qlq {

// The standard's symbolic name of a status ("STATUS_NOERROR" ... "ERR_INVALID_DEVICE_ID"),
// "UNKNOWN" for any other value (the device may pass on values outside the standard's range).
const char* GetStatusName(uint32_t status);

// The caller's buffer is the J2534 80-character buffer: all 80 bytes are zeroed, then at most 79
// bytes of the text are copied, so the result is always terminated.
void CopyErrorDescription(char* buffer80, const std::string& text);

}  // namespace qlq
