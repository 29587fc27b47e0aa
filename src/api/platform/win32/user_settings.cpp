#include "api/platform/user_settings.h"

namespace qlq::platform {

std::string UserSettingsPath(
    const std::function<std::optional<std::string>(const std::string&)>& environment) {
    const std::string appData = environment("APPDATA").value_or("");
    if (appData.empty())
        return "";
    return appData + "\\qlq432\\qlq432.ini";
}

}  // namespace qlq::platform
