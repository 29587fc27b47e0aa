// The default-device setting: which values are data port strings, where the setting is read from,
// and that the texts naming it fit the last-error buffer.
#include "api/default_device.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "trace/platform/trace_files.h"
#include "api/platform/user_settings.h"
#include "trace/trusted_ini.h"

namespace qlq {
namespace {

// The map is captured by value, so the lookup stays valid after the argument is gone. A missing
// name gives nullopt while a variable set to nothing gives an empty string, a difference the tests
// depend on.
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
        EXPECT_EQ(DefaultDeviceProblem({good, "environment", ""}), "") << good;
    }
    // One fault each: no scheme, nothing after the scheme, upper case, an unknown scheme, a single
    // slash and a leading space.
    for (const char* bad :
         {"192.0.2.10", "tcp://", "TCP://192.0.2.10", "ftp://host", "com:/ttyUSB0", " tcp://h"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(DefaultDeviceProblem({bad, "environment", ""}),
                  std::string("Invalid OVJ2534_DEVICE \"") + bad + "\", not a data port (environment)!");
    }
    // A source other than "environment" is a path and is shown with "file " before it.
    EXPECT_EQ(DefaultDeviceProblem({"x", "/home/u/.config/qlq432/qlq432.ini", ""}),
              "Invalid OVJ2534_DEVICE \"x\", not a data port (file /home/u/.config/qlq432/qlq432.ini)!");
}

TEST(DefaultDevice, FailureTextKeepsTheDeviceReasonFirstWithinTheLimit) {
    const DefaultDeviceSetting setting{"tcp://192.0.2.10", "environment", ""};
    // The limit of 79 leaves room for the terminator in an 80-byte error buffer. Reason (25) and
    // setting (34) make 59 characters, so nothing is cut.
    EXPECT_EQ(DefaultDeviceFailureText("Failed to open data port.", setting, 79),
              "Failed to open data port. (OVJ2534_DEVICE=tcp://192.0.2.10)");
    const DefaultDeviceSetting longer{"tcp://" + std::string(200, 'h'), "environment", ""};
    EXPECT_EQ(DefaultDeviceFailureText("Failed to discover device.", longer, 79),
              "Failed to discover device. (OVJ2534_DEVICE=tcp://" + std::string(26, 'h') + ")");
    // 41 characters of reason and 34 of setting make 75, so the detail after the colon stays.
    EXPECT_EQ(DefaultDeviceFailureText("Failed to open data port: no such device.", setting, 79),
              "Failed to open data port: no such device. (OVJ2534_DEVICE=tcp://192.0.2.10)");
    // Here the reason alone has 64 characters and the whole would need 98, so the detail after the
    // colon is dropped to keep the setting readable.
    EXPECT_EQ(DefaultDeviceFailureText("Failed to open data port: connection to 192.0.2.10:1302 refused.",
                                       setting, 79),
              "Failed to open data port. (OVJ2534_DEVICE=tcp://192.0.2.10)");
    // This reason has no colon to shorten at, so the text is simply cut at the limit: 70
    // characters of reason and 9 of the setting.
    const std::string text = DefaultDeviceFailureText(std::string(70, 'r'), longer, 79);
    EXPECT_EQ(text, std::string(70, 'r') + " (OVJ2534");
}

TEST(DefaultDevice, EnvironmentFirstAndEmptyCountsAsUnset) {
    const auto set = ReadDefaultDeviceSetting(Environment({{"OVJ2534_DEVICE", "tcp://192.0.2.10"}}), "");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->dataPort, "tcp://192.0.2.10");
    EXPECT_EQ(set->source, "environment");
    EXPECT_FALSE(ReadDefaultDeviceSetting(Environment({{"OVJ2534_DEVICE", ""}}), ""));
    // A file that does not exist means no setting, whereas one that exists but cannot be used is
    // reported as refused.
    EXPECT_FALSE(ReadDefaultDeviceSetting(Environment({}), "no-such-folder/qlq432.ini"));
}

using namespace std::string_literals;

// A settings file of the test's own.
class SettingsFile {
  public:
    SettingsFile() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name and a random number keep tests that run at the same time out of each
        // other's folders.
        folder_ = std::filesystem::temp_directory_path() / (std::string("qlq_settings_") + info->name() +
                                                            "_" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(folder_);
    }
    ~SettingsFile() {
        // The overload with an error code does not throw on a failed removal, which would end the
        // program if it escaped a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::string path() const { return (folder_ / "qlq432.ini").string(); }
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // anything reads it. Binary mode keeps line ends as given, and each write replaces the
    // previous content.
    void Write(const std::string& bytes) const { std::ofstream(path(), std::ios::binary) << bytes; }

  private:
    std::filesystem::path folder_;
};

// Notepad's encodings: the value is read behind any byte order mark, so that a bad one is named
// as such; a file that cannot be read as text, or is too large, is refused with the reason.
TEST(DefaultDevice, SettingsFileInEveryEncodingOrRefusedWithTheReason) {
    // 100,000 characters exceed the limit of 64 KiB, which is 65,536 bytes.
    const std::string longValue(100000, 'x');
    struct Case {
        const char* what;
        std::string bytes;
        std::string dataPort;
        std::string refusal;
    };
    // Each case expects either a data port or a refusal. The s suffix keeps the NUL bytes of the
    // UTF-16 texts, and a NUL before a digit is written \000, since \02 would be read as a single
    // character. The broken UTF-16 case ends in half a code unit.
    const Case cases[] = {
        {"UTF-8", "OVJ2534_DEVICE=tcp://h\n", "tcp://h", ""},
        {"UTF-8 with its mark", "\xEF\xBB\xBFOVJ2534_DEVICE=tcp://h\r\n", "tcp://h", ""},
        {"UTF-16 little-endian, the setting",
         "\xFF\xFE"s + "O\0V\0J\0002\0005\0003\0004\0_\0D\0E\0V\0I\0C\0E\0=\0u\0d\0p\0:\0/\0/\0h\0"s,
         "udp://h", ""},
        {"UTF-16 big-endian, the setting",
         "\xFE\xFF"s +
             "\0O\0V\0J\0002\0005\0003\0004\0_\0D\0E\0V\0I\0C\0E\0=\0c\0o\0m\0:\0/\0/\0C\0O\0M\0003"s,
         "com://COM3", ""},
        {"not UTF-8", "OVJ2534_DEVICE=tcp://h\xFC\n", "", "not valid UTF-8"},
        {"broken UTF-16", "\xFF\xFEO\0V"s, "", "not valid UTF-16"},
        {"a value of 100,000 characters", "OVJ2534_DEVICE=" + longValue + "\n", "", "larger than 64 KiB"},
    };
    SettingsFile file;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        file.Write(c.bytes);
        const auto setting = ReadDefaultDeviceSetting(Environment({}), file.path());
        // A refused file still yields a setting, which carries the reason so that it can be
        // reported instead of passing for a missing one.
        ASSERT_EQ(setting.has_value(), !c.dataPort.empty() || !c.refusal.empty());
        if (!setting)
            continue;
        EXPECT_EQ(setting->dataPort, c.dataPort);
        EXPECT_EQ(setting->refusal, c.refusal);
        EXPECT_EQ(setting->source, file.path());
        if (!c.refusal.empty()) {
            EXPECT_EQ(DefaultDeviceProblem(*setting),
                      "Settings file refused (" + c.refusal + "): " + file.path());
        }
    }

    file.Write("\xEF\xBB\xBFOVJ2534_DEVICE=COM3\n");
    const auto invalid = ReadDefaultDeviceSetting(Environment({}), file.path());
    ASSERT_TRUE(invalid);
    EXPECT_EQ(DefaultDeviceProblem(*invalid),
              "Invalid OVJ2534_DEVICE \"COM3\", not a data port (file " + file.path() + ")!");
    // In the last error a long path gives way before the file's own name does.
    const std::string fitted =
        DefaultDeviceProblem({"COM3", "C:\\Users\\" + std::string(60, 'u') + "\\qlq432\\qlq432.ini", ""}, 79);
    // The opening takes 56 characters and the file name with its folder and the closing 20, which
    // leaves 3 for the end of the long folder name.
    EXPECT_EQ(fitted.size(), 79u);
    EXPECT_EQ(fitted.substr(0, 56), "Invalid OVJ2534_DEVICE \"COM3\", not a data port (file ...");
    EXPECT_EQ(fitted.substr(fitted.size() - 20), "\\qlq432\\qlq432.ini)!");
}

TEST(DefaultDevice, RefusalTextKeepsTheFileNameWithinTheLimit) {
    // 41 characters before the path and 33 of path make 74, so the text fits whole.
    EXPECT_EQ(SettingsFileRefusalText("/home/u/.config/qlq432/qlq432.ini", "not valid UTF-8", 79),
              "Settings file refused (not valid UTF-8): /home/u/.config/qlq432/qlq432.ini");
    const std::string deep = "C:\\Users\\" + std::string(60, 'u') + "\\AppData\\Roaming\\qlq432\\qlq432.ini";
    const std::string text = SettingsFileRefusalText(deep, platform::kConfigFileTooLarge, 79);
    EXPECT_EQ(text.size(), 79u);
    // These 47 characters leave 32 for the end of the path, which begins inside a folder name:
    // "ppData\Roaming\qlq432\qlq432.ini".
    EXPECT_EQ(text.substr(0, 47), "Settings file refused (larger than 64 KiB): ...");
    EXPECT_EQ(text.substr(text.size() - 18), "\\qlq432\\qlq432.ini");
    // A path is cut before a whole character, never inside one.
    const std::string accented = "/home/" + std::string(40, 'x') + "\xC3\xBC\xC3\xBC/qlq432.ini";
    // The opening and the dots use 44 of the 58 bytes. Of the 14 left, the file name takes 11 and
    // one two-byte letter 2; the last byte would be half of the other letter, so the result has
    // 57.
    EXPECT_EQ(SettingsFileRefusalText(accented, "not valid UTF-8", 58),
              "Settings file refused (not valid UTF-8): ...\xC3\xBC/qlq432.ini");
}

TEST(DefaultDevice, SettingsFileLivesInTheUserConfigurationFolder) {
#if defined(_WIN32)
    // On Windows only APPDATA is supplied, and without it the path is empty.
    EXPECT_EQ(platform::UserSettingsPath(Environment({{"APPDATA", "C:\\Users\\u\\AppData\\Roaming"}})),
              "C:\\Users\\u\\AppData\\Roaming\\qlq432\\qlq432.ini");
    EXPECT_EQ(platform::UserSettingsPath(Environment({})), "");
#else
    // An absolute XDG_CONFIG_HOME wins over HOME and is used as it is; ".config" is added only
    // below HOME.
    EXPECT_EQ(platform::UserSettingsPath(Environment({{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/home/u"}})),
              "/x/cfg/qlq432/qlq432.ini");
    // A relative XDG_CONFIG_HOME is invalid by its specification and is ignored.
    EXPECT_EQ(platform::UserSettingsPath(Environment({{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/home/u"}})),
              "/home/u/.config/qlq432/qlq432.ini");
    // So is a relative HOME: the file would be looked up below whatever folder the application runs in.
    EXPECT_EQ(platform::UserSettingsPath(Environment({{"HOME", "home/u"}})), "");
    // With neither variable there is no folder to build on, and the path is empty.
    EXPECT_EQ(platform::UserSettingsPath(Environment({})), "");
#endif
}

}  // namespace
}  // namespace qlq
