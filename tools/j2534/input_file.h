#pragma once
// The checks on a file the user names as input (an image to download, a log to replay).
#include <cstdint>
#include <string>

namespace qlq::app {

// Throws std::runtime_error when `path` exists and is a directory ("PATH is a directory, not a
// file"), is no regular file (a FIFO, a device such as /dev/zero: reading them may never end) or has
// more than `maxBytes` bytes. A path that does not exist passes: opening it gives the reason.
void CheckInputFile(const std::string& path, uintmax_t maxBytes);

}  // namespace qlq::app
