// The library over USB as a user with a plugged-in device sees it, with the test's own USB system
// libraries (tests/fakes) standing in for libusb and hidapi and carrying the bytes to q4sim: the
// default search, usb:// strings, two devices at once, an unplugged device and no device at all.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "qlq432/j2534.h"
#include "support/library_fixture.h"
#include "support/process_cpu.h"
#include "support/program_run.h"
#include "support/q4sim_process.h"
#include "support/racing_searches.h"
#include "support/shared_section.h"

namespace qlq {
namespace {

using namespace std::chrono_literals;

// One fake device entry of QLQ_FAKE_USB_DEVICES for a simulator.
std::string FakeDevice(const std::string& vidPid, const char* instance, const Q4SimProcess& sim,
                       const std::string& options = "") {
    std::string entry = vidPid + ":" + instance + ":" + sim.address() + ":1302";
    if (!options.empty())
        entry += ":" + options;
    return entry;
}

PASSTHRU_MSG Message(unsigned long protocol, const std::vector<uint8_t>& bytes) {
    PASSTHRU_MSG msg{};
    msg.ProtocolID = protocol;
    msg.DataSize = bytes.size();
    std::memcpy(msg.Data, bytes.data(), bytes.size());
    return msg;
}

class UsbSession : public LibraryFixture {
  protected:
    void SetUp() override {
        unplugFile_ = ::testing::TempDir() + "qlq-usb-unplugged-" + std::to_string(getpid());
    }
    void TearDown() override {
        for (unsigned long id : open_) api().PassThruClose(id);
        std::remove(unplugFile_.c_str());
        unsetenv("QLQ_FAKE_USB_DEVICES");
        unsetenv("QLQ_FAKE_USB_UNPLUGGED");
    }

    static void Present(const std::vector<std::string>& devices) {
        std::string text;
        for (const std::string& d : devices) text += (text.empty() ? "" : ";") + d;
        setenv("QLQ_FAKE_USB_DEVICES", text.c_str(), 1);
    }

    long Open(const char* port, unsigned long* id) {
        const long status = api().PassThruOpen(const_cast<char*>(port), id);
        if (status == STATUS_NOERROR)
            open_.push_back(*id);
        return status;
    }
    void Close(unsigned long id) {
        EXPECT_EQ(api().PassThruClose(id), STATUS_NOERROR);
        open_.erase(std::remove(open_.begin(), open_.end(), id), open_.end());
    }

    unsigned long Vbatt(unsigned long id, long expected = STATUS_NOERROR) {
        unsigned long millivolts = 0;
        EXPECT_EQ(api().PassThruIoctl(id, READ_VBATT, nullptr, &millivolts), expected);
        return millivolts;
    }

    // A CAN frame comes back as its loopback echo.
    void CanLoopback(unsigned long id) {
        unsigned long channel = 0;
        ASSERT_EQ(api().PassThruConnect(id, CAN, 0, 500000, &channel), STATUS_NOERROR);
        std::vector<SCONFIG> params = {{LOOPBACK, 1}};
        SCONFIG_LIST list{1, params.data()};
        ASSERT_EQ(api().PassThruIoctl(channel, SET_CONFIG, &list, nullptr), STATUS_NOERROR);
        PASSTHRU_MSG mask = Message(CAN, {0, 0, 0, 0});
        PASSTHRU_MSG pattern = Message(CAN, {0, 0, 0, 0});
        unsigned long filter = 0;
        ASSERT_EQ(api().PassThruStartMsgFilter(channel, PASS_FILTER, &mask, &pattern, nullptr, &filter),
                  STATUS_NOERROR);
        PASSTHRU_MSG frame = Message(CAN, {0, 0, 0x01, 0x23, 0xDE, 0xAD, 0xBE, 0xEF});
        unsigned long count = 1;
        ASSERT_EQ(api().PassThruWriteMsgs(channel, &frame, &count, 200), STATUS_NOERROR);
        PASSTHRU_MSG echo{};
        unsigned long n = 1;
        ASSERT_EQ(api().PassThruReadMsgs(channel, &echo, &n, 1000), STATUS_NOERROR);
        ASSERT_EQ(n, 1u);
        EXPECT_TRUE(echo.RxStatus & TX_MSG_TYPE);
        EXPECT_EQ(std::vector<uint8_t>(echo.Data, echo.Data + echo.DataSize),
                  std::vector<uint8_t>(frame.Data, frame.Data + frame.DataSize));
        EXPECT_EQ(api().PassThruDisconnect(channel), STATUS_NOERROR);
    }

    // Simulators outlive the devices open on them, which TearDown closes.
    Q4SimProcess sim_, second_;
    std::vector<unsigned long> open_;
    std::string unplugFile_;
};

TEST_F(UsbSession, DefaultSearchFindsTheWinUsbDeviceAndAnnouncesItsUsbString) {
    Q4SimProcess& sim = sim_;
    ASSERT_TRUE(sim.Start());
    Present({FakeDevice("3A5C:0002", "1-4", sim)});
    unsigned long id = 0;
    ASSERT_EQ(Open(nullptr, &id), STATUS_NOERROR) << LastError();
    EXPECT_EQ(Vbatt(id), 12600u);
    CanLoopback(id);

    std::vector<uint8_t> record;
    ASSERT_EQ(ReadSharedSectionInChild(SHARED_SECTION_READER_PATH, "Orvane-J2534: usb://1-4", record),
              kReaderFound);
    EXPECT_TRUE(IsQ4SimDefaultRecord(record));
    Close(id);
}

TEST_F(UsbSession, UsbStringOpensThatDeviceAndTwoDevicesWorkAtOnce) {
    Q4SimProcess& first = sim_;
    Q4SimProcess& second = second_;
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(second.Start({"--firmware-version", "SECOND 2.0"}));
    Present({FakeDevice("3A5C:0002", "1-4", first), FakeDevice("3A5C:F004", "2-1.3", second)});
    unsigned long a = 0, b = 0;
    ASSERT_EQ(Open("usb://2-1.3", &b), STATUS_NOERROR) << LastError();
    ASSERT_EQ(Open("usb://1-4", &a), STATUS_NOERROR) << LastError();
    char firmware[80], dll[80], apiVersion[80];
    ASSERT_EQ(api().PassThruReadVersion(b, firmware, dll, apiVersion), STATUS_NOERROR);
    EXPECT_STREQ(firmware, "SECOND 2.0");
    EXPECT_EQ(Vbatt(a), 12600u);
    EXPECT_EQ(Vbatt(b), 12600u);
    // The instance is compared exactly.
    unsigned long none = 0;
    EXPECT_EQ(Open("usb://2-1.4", &none), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(LastError(), "Failed to open data port.");
}

// A device another handle of this process has open is refused to every later open, whether it
// names the device, names none ("usb://") or searches, as in use here, and the first handle keeps
// working.
TEST_F(UsbSession, ADeviceOpenHereIsLeftAloneByEveryLaterOpen) {
    ASSERT_TRUE(sim_.Start());
    Present({FakeDevice("3A5C:0002", "1-4", sim_)});
    unsigned long first = 0, other = 0;
    ASSERT_EQ(Open("usb://1-4", &first), STATUS_NOERROR) << LastError();
    for (const char* port : {static_cast<const char*>(nullptr), "usb://", "usb://1-4"}) {
        EXPECT_EQ(Open(port, &other), ERR_DEVICE_IN_USE) << (port ? port : "(search)");
        EXPECT_EQ(LastError(), "Data port usb://1-4 is already open in this process.");
    }
    EXPECT_EQ(Vbatt(first), 12600u);
    CanLoopback(first);
    Close(first);
    ASSERT_EQ(Open(nullptr, &other), STATUS_NOERROR) << LastError();
}

class UsbRace : public UsbSession, public ::testing::WithParamInterface<const char*> {};

// Default searches from several threads at once find one device: one of them gets it, the others
// are told it is in use, and the one that got it has a working session.
TEST_P(UsbRace, SearchesRacingForOneDeviceLeaveItWithOne) {
    ASSERT_TRUE(sim_.Start());
    Present({FakeDevice(GetParam(), "1-4", sim_, std::string(GetParam()) == "3A5C:0001" ? "hid" : "")});
    const std::optional<unsigned long> winner = test::RaceDefaultSearches(api());
    ASSERT_TRUE(winner);
    open_.push_back(*winner);
    EXPECT_EQ(Vbatt(*winner), 12600u);
    CanLoopback(*winner);
}

INSTANTIATE_TEST_SUITE_P(WinUsbAndHid, UsbRace, ::testing::Values("3A5C:0002", "3A5C:0001"));

// Two HID-only devices with one product ID: a search passes the one open here for the next.
TEST_F(UsbSession, SearchesFindEachOfTwoHidDevicesWithOneProductId) {
    ASSERT_TRUE(sim_.Start());
    ASSERT_TRUE(second_.Start({"--firmware-version", "SECOND 2.0"}));
    Present({FakeDevice("3A5C:0001", "3-1", sim_, "hid"), FakeDevice("3A5C:0001", "3-2", second_, "hid")});
    unsigned long a = 0, b = 0, c = 0;
    ASSERT_EQ(Open(nullptr, &a), STATUS_NOERROR) << LastError();
    ASSERT_EQ(Open(nullptr, &b), STATUS_NOERROR) << LastError();
    char firmware[2][80], dll[80], apiVersion[80];
    ASSERT_EQ(api().PassThruReadVersion(a, firmware[0], dll, apiVersion), STATUS_NOERROR);
    ASSERT_EQ(api().PassThruReadVersion(b, firmware[1], dll, apiVersion), STATUS_NOERROR);
    EXPECT_STRNE(firmware[0], firmware[1]);
    EXPECT_EQ(Open(nullptr, &c), ERR_DEVICE_IN_USE);
    EXPECT_EQ(LastError(), "Data port hbxusbhid://VID_3A5C&PID_0001 is already open in this process.");
    EXPECT_EQ(Vbatt(a), 12600u);
    EXPECT_EQ(Vbatt(b), 12600u);
}

TEST_F(UsbSession, AnInterfaceWithoutAnOutPipeIsSkipped) {
    Q4SimProcess& sim = sim_;
    ASSERT_TRUE(sim.Start());
    Present({FakeDevice("3A5C:0002", "1-1", sim, "inonly"), FakeDevice("3A5C:0004", "1-2", sim)});
    unsigned long id = 0;
    ASSERT_EQ(Open(nullptr, &id), STATUS_NOERROR) << LastError();
    std::vector<uint8_t> record;
    EXPECT_EQ(ReadSharedSectionInChild(SHARED_SECTION_READER_PATH, "Orvane-J2534: usb://1-2", record),
              kReaderFound);
}

TEST_F(UsbSession, WithoutAWinUsbDeviceTheSearchFallsBackToHid) {
    ASSERT_TRUE(sim_.Start());
    Present({FakeDevice("3A5C:0001", "3-2", sim_, "hid")});
    unsigned long id = 0;
    ASSERT_EQ(Open(nullptr, &id), STATUS_NOERROR) << LastError();
    EXPECT_EQ(Vbatt(id), 12600u);
    CanLoopback(id);
    Close(id);
}

// A HID device that never stops sending: flushing it before the discover still ends, and the open
// fails as not connected in bounded time instead of hanging.
TEST_F(UsbSession, AFloodingHidDeviceDoesNotHangTheSearch) {
    ASSERT_TRUE(sim_.Start());
    Present({FakeDevice("3A5C:0001", "3-2", sim_, "hid,flood")});
    unsigned long id = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Open(nullptr, &id), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST_F(UsbSession, ScanListsWhatTheDefaultSearchTriesAndSaysWhenThereIsNothing) {
    ASSERT_TRUE(sim_.Start());
    Present({FakeDevice("3A5C:F004", "2-1.3", sim_), FakeDevice("3A5C:0001", "3-2", sim_, "hid")});
    ProgramOutput r = RunProgram({J2534_PATH, "scan"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(
        std::regex_search(r.out, std::regex(" 1\\. USB +VID 3A5C PID F004  instance 2-1\\.3\n"
                                            " +identifier: winusb://VID_3A5C&PID_F004&DevIntGuid_\\{"
                                            "8e41c0d7-52a9-4f16-9b3e-6d27f0a4c915\\}&DevInst:\\[2-1\\.3\\]\n"
                                            " +J2534 port: usb://2-1\\.3\n"
                                            " 2\\. USB HID +VID 3A5C PID 0001")))
        << r.out;
    Present({});
    r = RunProgram({J2534_PATH, "scan"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(
        std::regex_search(r.out, std::regex("^No Q4 device found on USB: no USB device of vendor ID 3A5C")))
        << r.out;
    EXPECT_EQ(r.out.find("WinUSB"), std::string::npos) << "Linux has no WinUSB: " << r.out;
}

// A libusb that lacks entry points is refused as a whole: the scan says so and a usb:// open fails
// as not connected, in a child process whose library search finds only that libusb.
TEST_F(UsbSession, ALibusbMissingEntryPointsIsAClearFailure) {
    ASSERT_TRUE(sim_.Start());
    Present({FakeDevice("3A5C:0002", "1-4", sim_)});
    const char* old = std::getenv("LD_LIBRARY_PATH");
    const std::string saved = old != nullptr ? old : "";
    setenv("LD_LIBRARY_PATH", INCOMPLETE_LIBUSB_DIR, 1);
    const ProgramOutput scan = RunProgram({J2534_PATH, "scan"});
    const ProgramOutput open = RunProgram({J2534_PATH, "--lib", QLQ432_LIBRARY_PATH, "info", "usb://1-4"});
    // The default search's failure names the library the user has to install.
    const ProgramOutput search = RunProgram({J2534_PATH, "--lib", QLQ432_LIBRARY_PATH, "info"});
    setenv("LD_LIBRARY_PATH", saved.c_str(), 1);
    EXPECT_EQ(search.exitCode, 1) << search.out << search.err;
    EXPECT_NE(search.err.find("Failed to open data port and discover device (libusb-1.0 missing)."),
              std::string::npos)
        << search.err;
    EXPECT_EQ(scan.exitCode, 1) << scan.out << scan.err;
    EXPECT_NE(scan.out.find("Note: libusb-1.0 (libusb-1.0.so.0) is not installed."), std::string::npos)
        << scan.out;
    EXPECT_NE(open.exitCode, 0);
    EXPECT_NE(open.exitCode, -1) << "killed or crashed: " << open.err;
    EXPECT_EQ(open.err.find("Sanitizer"), std::string::npos) << open.err;
}

TEST_F(UsbSession, NoDeviceMeansNotConnected) {
    Present({});
    unsigned long id = 0;
    EXPECT_EQ(Open(nullptr, &id), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(LastError(), "Failed to open data port and discover device.");
}

// `j2534 uds download` of a 256 KiB image over each kind of USB device the default search finds.
class UsbDownload : public UsbSession, public ::testing::WithParamInterface<const char*> {};

TEST_P(UsbDownload, AQuarterMegabyteUdsDownloadRunsOverTheDefaultDevice) {
    ASSERT_TRUE(sim_.Start({"--no-bus-timing"}));
    Present({FakeDevice(GetParam(), "1-4", sim_, std::string(GetParam()) == "3A5C:0001" ? "hid" : "")});
    const std::string image = ::testing::TempDir() + "usb-image-256k-" + std::to_string(getpid()) + ".bin";
    {
        FILE* f = std::fopen(image.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        for (int i = 0; i < 256 * 1024; ++i) std::fputc((i * 7 + 3) & 0xFF, f);
        std::fclose(f);
    }
    const ProgramOutput r = RunProgram({J2534_PATH, "--lib", QLQ432_LIBRARY_PATH, "uds", "--address", "7E0",
                                        "download", image, "--load-address", "0", "--key-algorithm", "q4sim"},
                                       std::chrono::seconds(120));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("Download verified"))) << r.out << r.err;
    std::remove(image.c_str());
}

INSTANTIATE_TEST_SUITE_P(WinUsbAndHid, UsbDownload, ::testing::Values("3A5C:0002", "3A5C:0001"));

// The threads of this process, from /proc.
int ThreadCount() {
    DIR* tasks = opendir("/proc/self/task");
    int count = 0;
    while (tasks != nullptr && readdir(tasks) != nullptr) ++count;
    if (tasks != nullptr)
        closedir(tasks);
    return count - 2;  // "." and ".."
}

// libusb's transfers are synchronous: an open WinUSB device reads in the caller's thread, and the
// library runs no thread of its own for it, idle or busy.
TEST_F(UsbSession, AnOpenWinUsbDeviceRunsNoThreadOfItsOwn) {
    ASSERT_TRUE(sim_.Start());
    Present({FakeDevice("3A5C:0002", "1-4", sim_)});
    const int before = ThreadCount();
    unsigned long id = 0;
    ASSERT_EQ(Open(nullptr, &id), STATUS_NOERROR) << LastError();
    EXPECT_EQ(ThreadCount(), before);
    EXPECT_EQ(Vbatt(id), 12600u);
    CanLoopback(id);
    EXPECT_EQ(ThreadCount(), before);
}

// One fault in the middle of a session, on a device that stays plugged in: the call it meets and
// every later one still work.
class UsbTransientFault : public UsbSession, public ::testing::WithParamInterface<const char*> {};

TEST_P(UsbTransientFault, TheSessionGoesOnAfterIt) {
    ASSERT_TRUE(sim_.Start());
    Present({FakeDevice("3A5C:0002", "1-4", sim_)});
    const std::string faultFile = ::testing::TempDir() + "qlq-usb-fault-" + std::to_string(getpid());
    setenv("QLQ_FAKE_USB_FAULT", faultFile.c_str(), 1);
    unsigned long id = 0;
    ASSERT_EQ(Open(nullptr, &id), STATUS_NOERROR) << LastError();
    std::ofstream(faultFile) << GetParam();
    EXPECT_EQ(Vbatt(id), 12600u) << LastError();
    EXPECT_FALSE(std::ifstream(faultFile).good()) << "the fault was not met";
    EXPECT_EQ(Vbatt(id), 12600u) << LastError();
    CanLoopback(id);
    unsetenv("QLQ_FAKE_USB_FAULT");
    std::remove(faultFile.c_str());
}

INSTANTIATE_TEST_SUITE_P(Faults, UsbTransientFault, ::testing::Values("in-io", "out-io", "in-stall"));

// The simulator behind the fake device ends, as a device that vanishes from the bus: its I/O error
// is a lost link at once, not a call that waits out the response time-out.
TEST_F(UsbSession, AVanishedDeviceEndsTheCallAsDisconnectedAtOnce) {
    ASSERT_TRUE(sim_.Start());
    Present({FakeDevice("3A5C:0002", "1-4", sim_)});
    unsigned long id = 0;
    ASSERT_EQ(Open(nullptr, &id), STATUS_NOERROR) << LastError();
    sim_.Stop();
    const auto start = std::chrono::steady_clock::now();
    Vbatt(id, ERR_DEVICE_NOT_CONNECTED);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(LastError(), "The USB device was disconnected.");
    // Far below the 3 s a response is waited for.
    EXPECT_LT(elapsed, 1s);
    RecordProperty("elapsed_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
}

class UsbUnplug : public UsbSession, public ::testing::WithParamInterface<const char*> {};

// The device goes away under an open session, as when its cable is pulled.
TEST_P(UsbUnplug, TheCallInProgressEndsAsNotConnectedAndNothingSpins) {
    ASSERT_TRUE(sim_.Start());
    Present({FakeDevice(GetParam(), "1-4", sim_, std::string(GetParam()) == "3A5C:0001" ? "hid" : "")});
    setenv("QLQ_FAKE_USB_UNPLUGGED", unplugFile_.c_str(), 1);
    unsigned long id = 0;
    ASSERT_EQ(Open(nullptr, &id), STATUS_NOERROR) << LastError();
    FILE* unplug = std::fopen(unplugFile_.c_str(), "w");
    ASSERT_NE(unplug, nullptr);
    std::fclose(unplug);

    const double cpuBefore = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    Vbatt(id, ERR_DEVICE_NOT_CONNECTED);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Far below the 3 s a response is waited for.
    EXPECT_LT(elapsed, 1s);
    RecordProperty("elapsed_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
    EXPECT_EQ(LastError(), "The USB device was disconnected.");
    std::this_thread::sleep_for(1s);  // the device stays open, unplugged
    const auto closeStart = std::chrono::steady_clock::now();
    api().PassThruClose(id);
    open_.clear();
    EXPECT_LT(std::chrono::steady_clock::now() - closeStart, 500ms);
    // Waiting on a gone device costs next to nothing.
    EXPECT_LT(ProcessCpuSeconds() - cpuBefore, 1.0);
}

#ifdef EXIT_WITH_OPEN_DEVICE_PATH
// An application that returns from main with its USB device open: the unload hook closes it and
// waits for the close thread; the process ends at once and cleanly (no sanitizer report).
TEST_P(UsbUnplug, ExitWithTheDeviceOpenEndsCleanly) {
    ASSERT_TRUE(sim_.Start());
    Present({FakeDevice(GetParam(), "1-4", sim_, std::string(GetParam()) == "3A5C:0001" ? "hid" : "")});
    const auto start = std::chrono::steady_clock::now();
    const ProgramOutput run =
        RunProgram({EXIT_WITH_OPEN_DEVICE_PATH, QLQ432_LIBRARY_PATH, ""}, std::chrono::seconds(30));
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("main returns with device"), std::string::npos) << run.out << run.err;
    EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// A forked child that only exits leaves its parent's USB device, its read worker and its libusb
// handles alone: the child ends without an abort and the parent's device answers after it.
TEST_P(UsbUnplug, AForkedChildThatExitsLeavesTheParentsDeviceOpen) {
    ASSERT_TRUE(sim_.Start());
    Present({FakeDevice(GetParam(), "1-4", sim_, std::string(GetParam()) == "3A5C:0001" ? "hid" : "")});
    const ProgramOutput run =
        RunProgram({EXIT_WITH_OPEN_DEVICE_PATH, QLQ432_LIBRARY_PATH, "", "--fork"}, std::chrono::seconds(30));
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("after the child ended, PassThruReadVersion returned 0\n"), std::string::npos)
        << run.out << run.err;
    EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
}
#endif

// Reads that take one message at a time and do not wait, as a polling application makes them:
// every echo of a burst comes out whole and in order, none lost to reads that found nothing ready.
class UsbPolling : public UsbSession, public ::testing::WithParamInterface<const char*> {};

TEST_P(UsbPolling, ReadsOfOneMessageWithoutWaitingCollectABurstWhole) {
    ASSERT_TRUE(sim_.Start());
    Present({FakeDevice(GetParam(), "1-4", sim_, std::string(GetParam()) == "3A5C:0001" ? "hid" : "")});
    unsigned long id = 0;
    ASSERT_EQ(Open(nullptr, &id), STATUS_NOERROR) << LastError();
    unsigned long channel = 0;
    ASSERT_EQ(api().PassThruConnect(id, CAN, 0, 500000, &channel), STATUS_NOERROR);
    std::vector<SCONFIG> params = {{LOOPBACK, 1}};
    SCONFIG_LIST list{1, params.data()};
    ASSERT_EQ(api().PassThruIoctl(channel, SET_CONFIG, &list, nullptr), STATUS_NOERROR);
    PASSTHRU_MSG mask = Message(CAN, {0, 0, 0, 0});
    unsigned long filter = 0;
    ASSERT_EQ(api().PassThruStartMsgFilter(channel, PASS_FILTER, &mask, &mask, nullptr, &filter),
              STATUS_NOERROR);
    constexpr int kFrames = 40;
    std::vector<PASSTHRU_MSG> frames;
    for (int i = 0; i < kFrames; ++i)
        frames.push_back(Message(CAN, {0, 0, 0x01, 0x23, static_cast<uint8_t>(i), 1, 2, 3, 4, 5, 6, 7}));
    unsigned long count = kFrames;
    ASSERT_EQ(api().PassThruWriteMsgs(channel, frames.data(), &count, 2000), STATUS_NOERROR) << LastError();
    std::vector<int> echoed;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (echoed.size() < kFrames && std::chrono::steady_clock::now() < deadline) {
        PASSTHRU_MSG msg{};
        unsigned long n = 1;
        const long status = api().PassThruReadMsgs(channel, &msg, &n, 0);
        ASSERT_TRUE(status == STATUS_NOERROR || status == ERR_BUFFER_EMPTY) << status << " " << LastError();
        if (status == STATUS_NOERROR && n == 1) {
            ASSERT_EQ(msg.DataSize, 12u);
            EXPECT_TRUE(msg.RxStatus & TX_MSG_TYPE);
            echoed.push_back(msg.Data[4]);
        }
    }
    std::vector<int> expected(kFrames);
    for (int i = 0; i < kFrames; ++i) expected[i] = i;
    EXPECT_EQ(echoed, expected);
}

INSTANTIATE_TEST_SUITE_P(WinUsbAndHid, UsbPolling, ::testing::Values("3A5C:0002", "3A5C:0001"));
INSTANTIATE_TEST_SUITE_P(WinUsbAndHid, UsbUnplug, ::testing::Values("3A5C:0002", "3A5C:0001"));

}  // namespace
}  // namespace qlq
