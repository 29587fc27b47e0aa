#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/passthru_library.h"
#include "qlq432/j2534.h"

namespace qlq {
namespace {

class LoadedLibrary : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string error;
        // release() hands ownership to the static pointer, so TearDownTestSuite has to delete it.
        library_ = PassThruLibrary::Load(QLQ432_LIBRARY_NAME, &error).release();
        ASSERT_NE(library_, nullptr) << error;
    }
    static void TearDownTestSuite() {
        delete library_;
        library_ = nullptr;
    }

    const PassThruFunctions& api() { return library_->api(); }

    std::string LastError(long expectedStatus = STATUS_NOERROR) {
        char buffer[80];
        // Filling the buffer first means that a terminator found at index 79 was written by the
        // library.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(api().PassThruGetLastError(buffer), expectedStatus);
        EXPECT_EQ(buffer[79], '\0');
        return buffer;
    }

    static PassThruLibrary* library_;
};

PassThruLibrary* LoadedLibrary::library_ = nullptr;

TEST_F(LoadedLibrary, ExportsEveryFunctionByNameAndTheStandardOnesByOrdinal) {
    for (const PassThruExport& entry : kPassThruExports) {
        SCOPED_TRACE(entry.name);
        // The name is the reference here: the ordinal has to lead to the same address, for example
        // 14 to PassThruIoctl.
        const ExportAddress byName = library_->ExportByName(entry.name);
        ASSERT_NE(byName, nullptr);
        EXPECT_EQ(library_->ExportByOrdinal(entry.ordinal), byName);
    }
    // Nothing is exported at the unassigned ordinals between the two groups.
    EXPECT_EQ(library_->ExportByOrdinal(15), nullptr);
    EXPECT_EQ(library_->ExportByOrdinal(99), nullptr);
}

TEST_F(LoadedLibrary, FrontEndRefusesInvalidHandles) {
    EXPECT_EQ(api().PassThruClose(0x12345678), ERR_INVALID_DEVICE_ID);
    EXPECT_EQ(LastError(), "Invalid DeviceID!");

    unsigned long channel = 0;
    EXPECT_EQ(api().PassThruConnect(0x12000000, CAN, 0, 500000, &channel), ERR_INVALID_DEVICE_ID);
    EXPECT_EQ(LastError(), "Invalid DeviceID!");

    PASSTHRU_MSG message = {};
    unsigned long count = 1;
    EXPECT_EQ(api().PassThruReadMsgs(0x88000001, &message, &count, 0), ERR_INVALID_CHANNEL_ID);
    EXPECT_EQ(LastError(), "Invalid ChannelID!");
}

TEST_F(LoadedLibrary, OpenWithoutDeviceFailsHonestly) {
    // The arbitrary start value shows whether a failed open leaves the caller's id untouched.
    unsigned long id = 0xABCD;
    EXPECT_EQ(api().PassThruOpen(nullptr, &id), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(id, 0xABCDu);
    EXPECT_EQ(LastError(), "Failed to open data port and discover device.");
}

// A folder of the test's own that stands in for %APPDATA%, with the library's settings file in it.
class AppDataFolder {
  public:
    explicit AppDataFolder(const char* purpose) {
        char folder[MAX_PATH] = {};
        GetTempPathA(sizeof folder, folder);
        root_ = std::string(folder) + "qlq432-" + purpose + "-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(root_.c_str(), nullptr);
        CreateDirectoryA((root_ + "\\qlq432").c_str(), nullptr);
        char old[MAX_PATH] = {};
        const DWORD length = GetEnvironmentVariableA("APPDATA", old, sizeof old);
        if (length > 0 && length < sizeof old)
            oldAppData_ = old;
        SetEnvironmentVariableA("OVJ2534_DEVICE", nullptr);
        SetEnvironmentVariableA("APPDATA", root_.c_str());
    }
    ~AppDataFolder() {
        DeleteFileA(SettingsFile().c_str());
        RemoveDirectoryA((root_ + "\\qlq432").c_str());
        RemoveDirectoryA(root_.c_str());
        SetEnvironmentVariableA("APPDATA", oldAppData_.empty() ? nullptr : oldAppData_.c_str());
    }
    std::string SettingsFile() const { return root_ + "\\qlq432\\qlq432.ini"; }
    bool Write(const std::string& bytes) const {
        std::FILE* file = std::fopen(SettingsFile().c_str(), "wb");
        if (!file)
            return false;
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        return std::fclose(file) == 0 && written;
    }

  private:
    std::string root_;
    std::string oldAppData_;
};

// Notepad's "Unicode": UTF-16 little-endian behind its mark; big-endian on request.
std::string Utf16(const std::string& text, bool bigEndian = false) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : text) out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    return out;
}

// A settings file in %APPDATA% that cannot be believed is refused by name, not passed over for
// the USB search; behind a byte order mark a bad value is named as in any other file.
TEST_F(LoadedLibrary, RefusedSettingsFileIsNamedWithTheReason) {
    AppDataFolder appData("refused-settings");
    struct Case {
        const char* what;
        std::string bytes;
        std::string text;  // the start of the last error
    };
    const Case cases[] = {
        {"a bad value behind the UTF-8 mark", "\xEF\xBB\xBFOVJ2534_DEVICE=COM3\r\n",
         "Invalid OVJ2534_DEVICE \"COM3\", not a data port (file "},
        {"a bad value in UTF-16", Utf16("OVJ2534_DEVICE=COM3\r\n"),
         "Invalid OVJ2534_DEVICE \"COM3\", not a data port (file "},
        {"a value of 100,000 characters", "OVJ2534_DEVICE=" + std::string(100000, 'x') + "\r\n",
         "Settings file refused (larger than 64 KiB): "},
        {"UTF-16 cut in a unit", Utf16("OVJ2534_DEVICE=x").substr(0, 9),
         "Settings file refused (not valid UTF-16): "},
        {"ANSI, not UTF-8", "; Gr\xFC\xDF\x65\r\nOVJ2534_DEVICE=tcp://h\r\n",
         "Settings file refused (not valid UTF-8): "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(appData.Write(c.bytes));
        unsigned long id = 0xABCD;
        EXPECT_EQ(api().PassThruOpen(nullptr, &id), ERR_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(id, 0xABCDu);
        const std::string text = LastError();
        EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
        EXPECT_NE(text.find("qlq432.ini"), std::string::npos) << text;
    }
}

// Only in the end-to-end run, where scripts/wine-e2e started a simulator: PassThruOpen(NULL) opens the
// device the OVJ2534_DEVICE setting names, from the environment or from %APPDATA%\qlq432\qlq432.ini
// in any encoding Notepad saves; a bad setting is refused by name; a named port wins over the setting.
TEST_F(LoadedLibrary, DefaultDeviceSettingNamesTheDevice) {
    const char* address = std::getenv("QLQ_Q4SIM_ADDRESS");
    if (!address)
        GTEST_SKIP() << "needs a simulator (the win32_loader_e2e run)";
    const std::string port = std::string("tcp://") + address;
    unsigned long id = 0;

    ASSERT_TRUE(SetEnvironmentVariableA("OVJ2534_DEVICE", port.c_str()));
    ASSERT_EQ(api().PassThruOpen(nullptr, &id), STATUS_NOERROR) << LastError();
    EXPECT_EQ(api().PassThruClose(id), STATUS_NOERROR);

    ASSERT_TRUE(SetEnvironmentVariableA("OVJ2534_DEVICE", "COM3"));
    EXPECT_EQ(api().PassThruOpen(nullptr, &id), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(LastError(), "Invalid OVJ2534_DEVICE \"COM3\", not a data port (environment)!");
    std::string named = port;
    ASSERT_EQ(api().PassThruOpen(&named[0], &id), STATUS_NOERROR) << LastError();
    EXPECT_EQ(api().PassThruClose(id), STATUS_NOERROR);

    // The settings file of the user's application data folder, when the environment says nothing.
    AppDataFolder appData("default-device");
    const std::string line = "OVJ2534_DEVICE=" + port + "\r\n";
    const std::pair<const char*, std::string> files[] = {
        {"ANSI", line},
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + line},
        {"Unicode", Utf16(line)},
        {"Unicode big endian", Utf16(line, true)},
    };
    for (const auto& [what, bytes] : files) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(appData.Write(bytes));
        EXPECT_EQ(api().PassThruOpen(nullptr, &id), STATUS_NOERROR) << LastError();
        EXPECT_EQ(api().PassThruClose(id), STATUS_NOERROR);
    }
}

}  // namespace
}  // namespace qlq
