// qlq432.dll over USB as a Windows application meets it: the test's own setupapi.dll, winusb.dll
// and hid.dll beside it (tests/fakes) stand in for the system's and carry the device's bytes to the
// simulator that scripts/wine-e2e started. The device is the one QLQ_FAKE_USB_DEVICES names; the
// unplug and fault files are those of QLQ_FAKE_USB_UNPLUGGED and QLQ_FAKE_USB_FAULT.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/passthru_library.h"
#include "qlq432/j2534.h"
#include "support/racing_searches.h"
#include "win32/kept_library.h"

namespace qlq {
namespace {

using namespace std::chrono_literals;

class WineUsb : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string error;
        library_ = KeptLibrary(&error);
        ASSERT_NE(library_, nullptr) << error;
    }
    void SetUp() override {
        ASSERT_NE(std::getenv("QLQ_FAKE_USB_DEVICES"), nullptr) << "run with the fake USB device of ctest";
    }
    void TearDown() override {
        for (unsigned long id : open_) api().PassThruClose(id);
        for (const char* variable : {"QLQ_FAKE_USB_UNPLUGGED", "QLQ_FAKE_USB_FAULT"}) {
            if (const char* file = std::getenv(variable))
                std::remove(file);
        }
    }

    const PassThruFunctions& api() const { return library_->api(); }
    std::string LastError() {
        char buffer[80] = {};
        EXPECT_EQ(api().PassThruGetLastError(buffer), STATUS_NOERROR);
        return buffer;
    }
    long Open(const char* port, unsigned long* id) {
        const long status = api().PassThruOpen(const_cast<char*>(port), id);
        if (status == STATUS_NOERROR)
            open_.push_back(*id);
        return status;
    }
    unsigned long Vbatt(unsigned long id, long expected = STATUS_NOERROR) {
        unsigned long millivolts = 0;
        EXPECT_EQ(api().PassThruIoctl(id, READ_VBATT, nullptr, &millivolts), expected) << LastError();
        return millivolts;
    }
    // Writes `text` to the file the environment variable names.
    static void WriteFileOf(const char* variable, const char* text) {
        const char* path = std::getenv(variable);
        ASSERT_NE(path, nullptr) << variable << " is not set";
        FILE* file = std::fopen(path, "w");
        ASSERT_NE(file, nullptr) << path;
        std::fputs(text, file);
        std::fclose(file);
    }
    static bool FileOfExists(const char* variable) {
        FILE* file = std::fopen(std::getenv(variable), "r");
        if (file != nullptr)
            std::fclose(file);
        return file != nullptr;
    }

    static const PassThruLibrary* library_;
    std::vector<unsigned long> open_;
};

const PassThruLibrary* WineUsb::library_ = nullptr;

// Default searches from several threads at once for the one device: one gets it, the others are
// told it is in use here, and the winner's session works (WinUSB refuses a second handle on the
// device; HID takes several).
TEST_F(WineUsb, SearchesRacingForOneDeviceLeaveItWithOne) {
    const std::optional<unsigned long> winner = test::RaceDefaultSearches(api());
    ASSERT_TRUE(winner);
    open_.push_back(*winner);
    EXPECT_EQ(Vbatt(*winner), 12600u);
    EXPECT_EQ(Vbatt(*winner), 12600u);
}

TEST_F(WineUsb, ADeviceOpenHereIsInUseToEveryLaterOpen) {
    unsigned long first = 0, other = 0;
    ASSERT_EQ(Open("usb://1-4", &first), STATUS_NOERROR) << LastError();
    for (const char* port : {static_cast<const char*>(nullptr), "usb://", "usb://1-4"}) {
        EXPECT_EQ(Open(port, &other), ERR_DEVICE_IN_USE) << (port ? port : "(search)");
        EXPECT_EQ(LastError(), "Data port usb://1-4 is already open in this process.");
    }
    EXPECT_EQ(Vbatt(first), 12600u);
}

// The device is unplugged under an open session: the call in progress ends as disconnected at
// once, not after the response time-out, and the close does not wait for the gone device.
TEST_F(WineUsb, AnUnplugEndsTheCallAsDisconnected) {
    unsigned long id = 0;
    ASSERT_EQ(Open(nullptr, &id), STATUS_NOERROR) << LastError();
    EXPECT_EQ(Vbatt(id), 12600u);
    WriteFileOf("QLQ_FAKE_USB_UNPLUGGED", "");
    const auto start = std::chrono::steady_clock::now();
    Vbatt(id, ERR_DEVICE_NOT_CONNECTED);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, 1s);  // far below the 3 s a response is waited for
    RecordProperty("elapsed_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
    EXPECT_EQ(LastError(), "The USB device was disconnected.");
    const auto closeStart = std::chrono::steady_clock::now();
    api().PassThruClose(id);  // the device has gone: the close cannot reach it
    open_.clear();
    EXPECT_LT(std::chrono::steady_clock::now() - closeStart, 1s);
}

// A transfer that fails as a stalled one does (ERROR_GEN_FAILURE) on a device that stays: the
// session goes on.
class WineUsbTransientFault : public WineUsb, public ::testing::WithParamInterface<const char*> {};

TEST_P(WineUsbTransientFault, TheSessionGoesOnAfterIt) {
    unsigned long id = 0;
    ASSERT_EQ(Open(nullptr, &id), STATUS_NOERROR) << LastError();
    WriteFileOf("QLQ_FAKE_USB_FAULT", GetParam());
    // The read worker queues its next read after the call's answer has come: the fault may meet a
    // read after the call that let it be queued.
    for (int call = 0; call < 50 && FileOfExists("QLQ_FAKE_USB_FAULT"); ++call)
        ASSERT_EQ(Vbatt(id), 12600u) << "call " << call;
    EXPECT_FALSE(FileOfExists("QLQ_FAKE_USB_FAULT")) << "the fault was not met";
    EXPECT_EQ(Vbatt(id), 12600u);
    EXPECT_EQ(Vbatt(id), 12600u);
}

INSTANTIATE_TEST_SUITE_P(Faults, WineUsbTransientFault, ::testing::Values("in-io", "out-io"));

}  // namespace
}  // namespace qlq
