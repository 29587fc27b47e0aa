#include "api/default_device.h"

#include "api/platform/user_settings.h"
#include "trace/trusted_ini.h"
#include "dataport/j2534_data_port_string.h"
#include "foundation/format.h"
#include "foundation/time_text.h"

namespace qlq {
namespace {

// Long values are cut in the texts, so that the setting's name always fits in the last error.
constexpr int kShownValueLength = 32;

}  // namespace

std::optional<DefaultDeviceSetting> ReadDefaultDeviceSetting(const SettingLookup& environment,
                                                             const std::string& settingsPath) {
    const std::string fromEnvironment = environment(kDefaultDeviceSetting).value_or("");
    if (!fromEnvironment.empty())
        return DefaultDeviceSetting{fromEnvironment, "environment", ""};
    if (settingsPath.empty())
        return std::nullopt;
    const TrustedIni settings = LoadTrustedIni(settingsPath);
    if (!settings.refusal.empty())
        return DefaultDeviceSetting{"", settingsPath, settings.refusal};
    if (!settings.ini)
        return std::nullopt;
    const std::string fromFile = settings.ini->Value(kDefaultDeviceSetting, "");
    if (fromFile.empty())
        return std::nullopt;
    return DefaultDeviceSetting{fromFile, settingsPath, ""};
}

std::optional<DefaultDeviceSetting> ReadDefaultDeviceSetting() {
    return ReadDefaultDeviceSetting(GetEnvironment, platform::UserSettingsPath(GetEnvironment));
}

std::string DefaultDeviceProblem(const DefaultDeviceSetting& setting, size_t limit) {
    if (!setting.refusal.empty())
        return SettingsFileRefusalText(setting.source, setting.refusal, limit);
    const std::string identifier = ConvertJ2534DataPortIdentifierToPDataPortIdentifier(setting.dataPort);
    const size_t scheme = setting.dataPort.find("://");
    if (!identifier.empty() && scheme != std::string::npos && scheme + 3 < setting.dataPort.size())
        return "";
    const std::string head = Format("Invalid %s \"%.*s\", not a data port (", kDefaultDeviceSetting,
                                    kShownValueLength, setting.dataPort.c_str());
    if (setting.source == "environment")
        return (head + "environment)!").substr(0, limit);
    return TextWithPath(head + "file ", setting.source, ")!", limit);
}

std::string DefaultDeviceFailureText(const std::string& failure, const DefaultDeviceSetting& setting,
                                     size_t limit) {
    const auto withSetting = [&](const std::string& reason) {
        return Format("%s (%s=%.*s)", reason.c_str(), kDefaultDeviceSetting, kShownValueLength,
                      setting.dataPort.c_str());
    };
    std::string text = withSetting(failure);
    // A cause the open put into its text ("Failed to open data port: CAUSE.") gives way to the
    // setting when both do not fit: where the port came from is what the user can change.
    const size_t cause = failure.find(": ");
    if (text.size() > limit && cause != std::string::npos && !failure.empty() && failure.back() == '.')
        text = withSetting(failure.substr(0, cause) + ".");
    if (text.size() > limit)
        text.resize(limit);
    return text;
}

}  // namespace qlq
