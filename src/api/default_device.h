#pragma once
// The default device: where PassThruOpen looks when the application passes no name (NULL or ""),
// before the library's own default search. Users name their device once, for every application, in
// the OVJ2534_DEVICE setting: a J2534 data port string such as "tcp://192.0.2.10" or
// "com://ttyUSB0", from the environment or else from the key of that name before any section
// header of the user's settings file (api/platform/user_settings.h), which is read only when it is
// trusted like the trace ini. A name the application gives always wins.
#include <functional>
#include <optional>
#include <string>

namespace qlq {

constexpr const char* kDefaultDeviceSetting = "OVJ2534_DEVICE";

struct DefaultDeviceSetting {
    std::string dataPort;  // the setting's value as given
    std::string source;    // "environment" or the settings file's path
    std::string refusal;   // why the settings file was not read (dataPort is then empty), else ""
};

using SettingLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The setting when it is set (an empty value counts as unset), from `environment` or else from the
// trusted settings file at `settingsPath`; also when that file is there but was refused, with the
// reason.
std::optional<DefaultDeviceSetting> ReadDefaultDeviceSetting(const SettingLookup& environment,
                                                             const std::string& settingsPath);
// The live process environment and the user's settings file.
std::optional<DefaultDeviceSetting> ReadDefaultDeviceSetting();

// "" when the setting is a data port string PassThruOpen can open ("com://", "usb://", "tcp://" or
// "udp://" and a name after it); else a text that names the setting and its source, or the refused
// settings file and the reason, of at most `limit` bytes (the whole text for the trace line).
std::string DefaultDeviceProblem(const DefaultDeviceSetting& setting, size_t limit = std::string::npos);

// A failure text of the open of the setting's port, with the setting named so the user sees where
// the port came from; at most `limit` characters, the device's own text first. A cause in the
// failure text ("Failed to open data port: CAUSE.") is dropped when the text has no room for both.
std::string DefaultDeviceFailureText(const std::string& failure, const DefaultDeviceSetting& setting,
                                     size_t limit);

}  // namespace qlq
