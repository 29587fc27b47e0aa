#pragma once
// The long help of each command ("j2534 COMMAND --help"): its options with their defaults, and
// examples.

namespace qlq::app {

// The text for `command`, or null for a command that has only its usage line and summary.
const char* CommandHelp(const char* command);

}  // namespace qlq::app
