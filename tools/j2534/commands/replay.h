#pragma once
// send --replay: a candump log played back on CAN, with its timing or at the bus's own pace, as
// can-utils' canplayer plays it.
#include <string>

#include "command_line.h"
#include "commands/commands.h"

namespace qlq::app {

// The options of a replay that send's own words do not hold, as canplayer spells them short
// ("-l N", "-g MS", "-t"), turned into their long names.
std::vector<std::string> CanplayerSpellings(const std::vector<std::string>& words);

// Plays the frames of the log at `path` on `port`; the options are those of send --replay.
int Replay(const Context& context, const Arguments& args, const std::string& port, const std::string& path);

}  // namespace qlq::app
