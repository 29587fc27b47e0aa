#pragma once
// The operating system's own words for an error number, so that a failure line can say what the
// system said and not only its number. Thread-safe.
#include <cstdint>
#include <string>

namespace qlq::platform {

// The system's text for `code`: strerror's for an errno value (POSIX), FormatMessageW's for a
// GetLastError or WSAGetLastError value (Windows); UTF-8, one line, without a trailing period or line
// end. "Unknown error <code>" when the system has no text for it.
std::string SystemErrorText(uint32_t code);

// `line` with the system's text for `code` after it: "<line> <text>.", the line's own trailing line
// end kept at the end. Code 0 (no system error behind the failure) leaves the line as it is.
std::string WithSystemErrorText(std::string line, uint32_t code);

}  // namespace qlq::platform
