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
    unsigned long id = 0xABCD;
    EXPECT_EQ(api().PassThruOpen(nullptr, &id), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(id, 0xABCDu);
    EXPECT_EQ(LastError(), "Failed to open data port and discover device.");
}

// Only in the end-to-end run, where scripts/wine-e2e started a simulator: PassThruOpen(NULL) opens the
// device the OVJ2534_DEVICE setting names, from the environment or from %APPDATA%\qlq432\qlq432.ini;
// a bad setting is refused by name; a named port wins over the setting.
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
    char folder[MAX_PATH] = {};
    ASSERT_GT(GetTempPathA(sizeof folder, folder), 0u);
    const std::string appData =
        std::string(folder) + "qlq432-default-device-" + std::to_string(GetCurrentProcessId());
    const std::string settings = appData + "\\qlq432\\qlq432.ini";
    ASSERT_TRUE(CreateDirectoryA(appData.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((appData + "\\qlq432").c_str(), nullptr));
    std::FILE* file = std::fopen(settings.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fprintf(file, "OVJ2534_DEVICE=%s\n", port.c_str());
    std::fclose(file);
    ASSERT_TRUE(SetEnvironmentVariableA("OVJ2534_DEVICE", nullptr));
    ASSERT_TRUE(SetEnvironmentVariableA("APPDATA", appData.c_str()));
    EXPECT_EQ(api().PassThruOpen(nullptr, &id), STATUS_NOERROR) << LastError();
    EXPECT_EQ(api().PassThruClose(id), STATUS_NOERROR);
    DeleteFileA(settings.c_str());
    RemoveDirectoryA((appData + "\\qlq432").c_str());
    RemoveDirectoryA(appData.c_str());
}

}  // namespace
}  // namespace qlq
