#pragma once
// Where the user's own settings file of the library lives.
#include <functional>
#include <optional>
#include <string>

namespace qlq::platform {

// The path of the user's settings file, from the variables `environment` gives. POSIX:
// $XDG_CONFIG_HOME/qlq432/qlq432.ini when XDG_CONFIG_HOME is an absolute path, else
// $HOME/.config/qlq432/qlq432.ini when HOME is one. Windows: %APPDATA%\qlq432\qlq432.ini. "" when
// the variables needed are not set (or not absolute, on POSIX).
std::string UserSettingsPath(
    const std::function<std::optional<std::string>(const std::string&)>& environment);

}  // namespace qlq::platform
