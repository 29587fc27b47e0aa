// The default device of an application that names none: PassThruOpen(NULL) or ("") opens what the
// OVJ2534_DEVICE setting names, from the environment or the user's settings file; a bad setting is
// refused with a text that names it; a name the application gives wins over the setting.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/passthru_library.h"
#include "qlq432/j2534.h"
#include "support/q4sim_process.h"

namespace qlq {
namespace {

class DefaultDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        library_ = PassThruLibrary::Load(QLQ432_LIBRARY_PATH, &error);
        ASSERT_NE(library_, nullptr) << error;
        char folder[] = "/tmp/qlq432-default-device-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        config_ = folder;
        // Every case starts from no setting at all, whatever the machine's user has set.
        unsetenv("OVJ2534_DEVICE");
        setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    }
    void TearDown() override {
        unlink(SettingsFile().c_str());
        rmdir((config_ + "/qlq432").c_str());
        rmdir(config_.c_str());
    }

    const PassThruFunctions& api() const { return library_->api(); }
    std::string SettingsFile() const { return config_ + "/qlq432/qlq432.ini"; }

    void WriteSettings(const std::string& text, mode_t mode) {
        mkdir((config_ + "/qlq432").c_str(), 0700);
        std::FILE* file = std::fopen(SettingsFile().c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
        ASSERT_EQ(chmod(SettingsFile().c_str(), mode), 0);
    }

    std::string LastError() {
        char text[J2534_TEXT_BUFFER_SIZE] = {};
        EXPECT_EQ(api().PassThruGetLastError(text), STATUS_NOERROR);
        return text;
    }

    // PassThruOpen with `name` (null for NULL); closes a device that opened.
    long OpenAndClose(const char* name) {
        std::string copy = name ? name : "";
        unsigned long id = 0;
        const long status = api().PassThruOpen(name ? &copy[0] : nullptr, &id);
        if (status == STATUS_NOERROR) {
            EXPECT_EQ(api().PassThruClose(id), STATUS_NOERROR);
        }
        return status;
    }

    std::unique_ptr<PassThruLibrary> library_;
    std::string config_;
};

TEST_F(DefaultDevice, NullOrEmptyNameOpensTheDeviceTheEnvironmentNames) {
    Q4SimProcess sim;
    ASSERT_TRUE(sim.Start());
    for (const std::string& port : {sim.TcpDataPort(), sim.UdpDataPort()}) {
        SCOPED_TRACE(port);
        setenv("OVJ2534_DEVICE", port.c_str(), 1);
        EXPECT_EQ(OpenAndClose(nullptr), STATUS_NOERROR) << LastError();
        EXPECT_EQ(OpenAndClose(""), STATUS_NOERROR) << LastError();
    }
}

TEST_F(DefaultDevice, SettingsFileNamesTheDeviceWhenTheEnvironmentDoesNot) {
    Q4SimProcess sim;
    ASSERT_TRUE(sim.Start());
    WriteSettings(
        "; the workshop's adapter\nOVJ2534_DEVICE=" + sim.TcpDataPort() + "\n[other]\nOVJ2534_DEVICE=x\n",
        0600);
    EXPECT_EQ(OpenAndClose(nullptr), STATUS_NOERROR) << LastError();

    // The environment wins over the file.
    setenv("OVJ2534_DEVICE", "tcp://", 1);
    EXPECT_EQ(OpenAndClose(nullptr), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_NE(LastError().find("OVJ2534_DEVICE"), std::string::npos);
}

// A refused settings file is named with the reason, not passed over for the default search: the
// device it names is the one the user wants, not whichever the search finds.
TEST_F(DefaultDevice, SettingsFileOthersCanWriteIsRefusedByName) {
    Q4SimProcess sim;
    ASSERT_TRUE(sim.Start());
    WriteSettings("OVJ2534_DEVICE=" + sim.TcpDataPort() + "\n", 0620);
    EXPECT_EQ(OpenAndClose(nullptr), ERR_DEVICE_NOT_CONNECTED);
    const std::string text = LastError();
    EXPECT_EQ(text.rfind("Settings file refused (writable by others): ", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 18), "/qlq432/qlq432.ini") << text;
}

// The encodings Notepad saves: with a byte order mark, and in UTF-16 of either byte order.
TEST_F(DefaultDevice, SettingsFileInTheEncodingsOfAnEditor) {
    Q4SimProcess sim;
    ASSERT_TRUE(sim.Start());
    const std::string line = "OVJ2534_DEVICE=" + sim.TcpDataPort() + "\r\n";
    const auto utf16 = [](const std::string& text, bool bigEndian) {
        std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (char c : text) out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
        return out;
    };
    for (const std::string& bytes : {"\xEF\xBB\xBF" + line, utf16(line, false), utf16(line, true)}) {
        WriteSettings(bytes, 0600);
        EXPECT_EQ(OpenAndClose(nullptr), STATUS_NOERROR) << LastError();
    }

    // Behind the mark, a bad value is named as in any other file; so is a file too large to read.
    WriteSettings("\xEF\xBB\xBFOVJ2534_DEVICE=COM3\r\n", 0600);
    EXPECT_EQ(OpenAndClose(nullptr), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(LastError().rfind("Invalid OVJ2534_DEVICE \"COM3\", not a data port (file ", 0), 0u)
        << LastError();
    WriteSettings("OVJ2534_DEVICE=tcp://" + std::string(100000, 'h') + "\n", 0600);
    EXPECT_EQ(OpenAndClose(nullptr), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(LastError().rfind("Settings file refused (larger than 64 KiB): ", 0), 0u) << LastError();
}

TEST_F(DefaultDevice, BadSettingIsRefusedByName) {
    const struct {
        const char* value;
        const char* expected;  // part of the last-error text
    } cases[] = {
        {"192.0.2.10", "Invalid OVJ2534_DEVICE \"192.0.2.10\""},
        {"http://192.0.2.10", "Invalid OVJ2534_DEVICE \"http://192.0.2.10\""},
        {"tcp://", "Invalid OVJ2534_DEVICE \"tcp://\""},
        // Well formed, but nothing answers there: the device's reason, and where the port came from.
        {"tcp://127.0.0.1:9", "(OVJ2534_DEVICE=tcp://127.0.0.1:9)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        setenv("OVJ2534_DEVICE", c.value, 1);
        unsigned long id = 0xABCD;
        EXPECT_EQ(api().PassThruOpen(nullptr, &id), ERR_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(id, 0xABCDu);
        EXPECT_NE(LastError().find(c.expected), std::string::npos) << LastError();
    }
}

TEST_F(DefaultDevice, NamedPortWinsOverTheSetting) {
    Q4SimProcess sim;
    ASSERT_TRUE(sim.Start());
    setenv("OVJ2534_DEVICE", "not a port", 1);
    EXPECT_EQ(OpenAndClose(sim.TcpDataPort().c_str()), STATUS_NOERROR) << LastError();
}

// Default searches from many threads at once with the system's own libusb and hidapi and no device
// plugged in: each finds nothing and says so. A search trying a device another search is trying at
// that moment must not take it for one open in this process.
TEST_F(DefaultDevice, RacingSearchesWithoutADeviceAllFindNone) {
    if (OpenAndClose(nullptr) != ERR_DEVICE_NOT_CONNECTED)
        GTEST_SKIP() << "a device answers here: " << LastError();
    std::mutex lock;
    std::set<std::string> unexpected;  // status and text of each other outcome
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                const long status = OpenAndClose(nullptr);
                // The last-error text is the process's: another thread's call may have cleared it
                // since, but never put another failure's text in its place.
                const std::string text = LastError();
                if (status == ERR_DEVICE_NOT_CONNECTED &&
                    (text.empty() || text.rfind("Failed to open data port and discover device", 0) == 0))
                    continue;
                std::lock_guard<std::mutex> guard(lock);
                unexpected.insert(std::to_string(status) + " " + text);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(unexpected, std::set<std::string>{});
}

// The number of open file descriptors of this process.
int OpenDescriptors() {
    int count = 0;
    if (DIR* folder = opendir("/proc/self/fd")) {
        while (readdir(folder) != nullptr) ++count;
        closedir(folder);
    }
    return count;
}

// An application that loads the library for each session and frees it after: a default search in
// each (which starts the USB system libraries' sessions) leaves no descriptor behind.
TEST_F(DefaultDevice, LoadsAndFreesOfTheLibraryLeaveNoDescriptorsBehind) {
    const auto session = [&] {
        std::string error;
        library_ = PassThruLibrary::Load(QLQ432_LIBRARY_PATH, &error);
        ASSERT_NE(library_, nullptr) << error;
        EXPECT_EQ(OpenAndClose(nullptr), ERR_DEVICE_NOT_CONNECTED) << LastError();
        library_.reset();
    };
    library_.reset();
    session();  // what the system's loader keeps from the first load on
    const int before = OpenDescriptors();
    for (int i = 0; i < 20; ++i) session();
    EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace qlq
