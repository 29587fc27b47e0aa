#include "api/platform/user_settings.h"

namespace qlq::platform {

std::string UserSettingsPath(
    const std::function<std::optional<std::string>(const std::string&)>& environment) {
    const std::string config = environment("XDG_CONFIG_HOME").value_or("");
    if (!config.empty() && config[0] == '/')
        return config + "/qlq432/qlq432.ini";
    const std::string home = environment("HOME").value_or("");
    if (home.empty())
        return "";
    return home + "/.config/qlq432/qlq432.ini";
}

}  // namespace qlq::platform
