#include "api/platform/user_settings.h"

namespace qlq::platform {

std::string UserSettingsPath(
    const std::function<std::optional<std::string>(const std::string&)>& environment) {
    const std::string config = environment("XDG_CONFIG_HOME").value_or("");
    if (!config.empty() && config[0] == '/')
        return config + "/qlq432/qlq432.ini";
    // A relative HOME would make the file depend on the folder the application runs in.
    const std::string home = environment("HOME").value_or("");
    if (home.empty() || home[0] != '/')
        return "";
    return home + "/.config/qlq432/qlq432.ini";
}

}  // namespace qlq::platform
