// The default-device setting: which values are data port strings, where the setting is read from,
// and that the texts naming it fit the last-error buffer.
#include "api/default_device.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "api/platform/user_settings.h"

namespace qlq {
namespace {

SettingLookup Environment(std::map<std::string, std::string> values) {
    return [values](const std::string& name) -> std::optional<std::string> {
        const auto it = values.find(name);
        if (it == values.end())
            return std::nullopt;
        return it->second;
    };
}

TEST(DefaultDevice, AcceptsEveryDataPortFormAndNamesTheSettingOtherwise) {
    for (const char* good : {"tcp://192.0.2.10", "udp://[::1]", "com://ttyUSB0", "com://COM3", "usb://1-2"}) {
        EXPECT_EQ(DefaultDeviceProblem({good, "environment"}), "") << good;
    }
    for (const char* bad :
         {"192.0.2.10", "tcp://", "TCP://192.0.2.10", "ftp://host", "com:/ttyUSB0", " tcp://h"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(DefaultDeviceProblem({bad, "environment"}),
                  std::string("Invalid OVJ2534_DEVICE \"") + bad + "\", not a data port (environment)!");
    }
    EXPECT_EQ(DefaultDeviceProblem({"x", "/home/u/.config/qlq432/qlq432.ini"}),
              "Invalid OVJ2534_DEVICE \"x\", not a data port (file /home/u/.config/qlq432/qlq432.ini)!");
}

TEST(DefaultDevice, FailureTextKeepsTheDeviceReasonFirstWithinTheLimit) {
    const DefaultDeviceSetting setting{"tcp://192.0.2.10", "environment"};
    EXPECT_EQ(DefaultDeviceFailureText("Failed to open data port.", setting, 79),
              "Failed to open data port. (OVJ2534_DEVICE=tcp://192.0.2.10)");
    const DefaultDeviceSetting longer{"tcp://" + std::string(200, 'h'), "environment"};
    EXPECT_EQ(DefaultDeviceFailureText("Failed to discover device.", longer, 79),
              "Failed to discover device. (OVJ2534_DEVICE=tcp://" + std::string(26, 'h') + ")");
    EXPECT_EQ(DefaultDeviceFailureText("Failed to open data port: no such device.", setting, 79),
              "Failed to open data port: no such device. (OVJ2534_DEVICE=tcp://192.0.2.10)");
    EXPECT_EQ(DefaultDeviceFailureText("Failed to open data port: connection to 192.0.2.10:1302 refused.",
                                       setting, 79),
              "Failed to open data port. (OVJ2534_DEVICE=tcp://192.0.2.10)");
    const std::string text = DefaultDeviceFailureText(std::string(70, 'r'), longer, 79);
    EXPECT_EQ(text, std::string(70, 'r') + " (OVJ2534");
}

TEST(DefaultDevice, EnvironmentFirstAndEmptyCountsAsUnset) {
    const auto set = ReadDefaultDeviceSetting(Environment({{"OVJ2534_DEVICE", "tcp://192.0.2.10"}}), "");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->dataPort, "tcp://192.0.2.10");
    EXPECT_EQ(set->source, "environment");
    EXPECT_FALSE(ReadDefaultDeviceSetting(Environment({{"OVJ2534_DEVICE", ""}}), ""));
    EXPECT_FALSE(ReadDefaultDeviceSetting(Environment({}), "no-such-folder/qlq432.ini"));
}

TEST(DefaultDevice, SettingsFileLivesInTheUserConfigurationFolder) {
#if defined(_WIN32)
    EXPECT_EQ(platform::UserSettingsPath(Environment({{"APPDATA", "C:\\Users\\u\\AppData\\Roaming"}})),
              "C:\\Users\\u\\AppData\\Roaming\\qlq432\\qlq432.ini");
    EXPECT_EQ(platform::UserSettingsPath(Environment({})), "");
#else
    EXPECT_EQ(platform::UserSettingsPath(Environment({{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/home/u"}})),
              "/x/cfg/qlq432/qlq432.ini");
    // A relative XDG_CONFIG_HOME is invalid by its specification and is ignored.
    EXPECT_EQ(platform::UserSettingsPath(Environment({{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/home/u"}})),
              "/home/u/.config/qlq432/qlq432.ini");
    // So is a relative HOME: the file would be looked up below whatever folder the application runs in.
    EXPECT_EQ(platform::UserSettingsPath(Environment({{"HOME", "home/u"}})), "");
    EXPECT_EQ(platform::UserSettingsPath(Environment({})), "");
#endif
}

}  // namespace
}  // namespace qlq
