// The serial port end to end: the library opens com://ttyNAME, a q4sim pseudo-terminal linked as
// /dev/ttyNAME, and runs whole sessions over it with the simulator's faults switched on; the
// simulator dying in the middle of a call ends the call without waiting out or spinning.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "qlq432/j2534.h"
#include "support/library_fixture.h"
#include "support/process_cpu.h"
#include "support/program_run.h"
#include "support/q4sim_process.h"

namespace qlq {
namespace {

using Clock = std::chrono::steady_clock;

class SerialSession : public LibraryFixture {
  protected:
    void SetUp() override {
        if (access("/dev", W_OK) != 0)
            GTEST_SKIP() << "the simulator's tty link needs write access to /dev";
        name_ = "ttyQ4sim" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        name_.resize(std::min<size_t>(name_.size(), 40));
    }
    void TearDown() override {
        if (deviceId_ != 0)
            api().PassThruClose(deviceId_);
        sim_.Stop();
        unlink(("/dev/" + name_).c_str());
    }

    std::string DataPort() const { return "com://" + name_; }

    void StartSim(std::vector<std::string> args = {}) {
        args.insert(args.begin(), {"--pty", "/dev/" + name_});
        ASSERT_TRUE(sim_.Start(args));
        struct stat st;
        for (int i = 0; i < 100 && lstat(("/dev/" + name_).c_str(), &st) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    long Open() { return OpenDevice(DataPort(), &deviceId_); }

    ProgramOutput J2534(std::vector<std::string> args) {
        args.insert(args.begin(), {J2534_PATH, "--lib", QLQ432_LIBRARY_PATH});
        return RunProgram(args, std::chrono::seconds(100));
    }

    Q4SimProcess sim_;
    std::string name_;
    unsigned long deviceId_ = 0;
};

TEST_F(SerialSession, A256KiBDownloadAndOBDRunOverTheLineThroughTheSimulatorsFaults) {
    StartSim({"--no-bus-timing", "--drop-response", "40", "--junk", "30", "--split-writes", "50"});
    const std::string image = ::testing::TempDir() + "qlq432-serial-image-" + std::to_string(getpid());
    {
        std::ofstream file(image, std::ios::binary);
        for (uint32_t i = 0; i < 256 * 1024; ++i) file.put(static_cast<char>((i * 2654435761u) >> 24));
    }
    ProgramOutput r = J2534({"uds", DataPort(), "--address", "7E0", "download", image, "--load-address", "0",
                             "--key-algorithm", "q4sim"});
    unlink(image.c_str());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Download verified"), std::string::npos) << r.out;
    r = J2534({"obd", DataPort()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("VIN:"), std::string::npos) << r.out;
}

// At 9600 bit/s answers take tens of milliseconds to trickle in: reads return with part of a packet
// and the engine waits on for the rest.
TEST_F(SerialSession, AnOBDSessionHoldsAtTheSpeedOfASlowUart) {
    StartSim({"--line-speed", "9600"});
    const ProgramOutput r = J2534({"obd", DataPort()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Stored DTCs:                         P0301 P0420"), std::string::npos) << r.out;
}

TEST_F(SerialSession, TheOpenPortIsTheApplicationsAloneAndReportsItsName) {
    StartSim();
    ASSERT_EQ(Open(), STATUS_NOERROR);
    unsigned long millivolts = 0;
    EXPECT_EQ(api().PassThruIoctl(deviceId_, READ_VBATT, nullptr, &millivolts), STATUS_NOERROR);
    EXPECT_EQ(millivolts, 12600u);

    // A second open of the same line in this process is refused before the line is touched, naming
    // the port (another process is kept out by the exclusive open, shown by the port's own tests).
    std::string port = DataPort();
    unsigned long second = 0;
    EXPECT_EQ(OpenDevice(port, &second), ERR_DEVICE_IN_USE);
    char text[80] = {};
    api().PassThruGetLastError(text);
    EXPECT_EQ(std::string(text).rfind("Data port " + port.substr(0, 20), 0), 0u) << text;
    EXPECT_EQ(api().PassThruIoctl(deviceId_, READ_VBATT, nullptr, &millivolts), STATUS_NOERROR);
}

TEST_F(SerialSession, TheDeviceSideClosingMidCallEndsTheCallAsNotConnectedWithinItsTimeOuts) {
    StartSim();
    ASSERT_EQ(Open(), STATUS_NOERROR);
    unsigned long channel = 0;
    ASSERT_EQ(api().PassThruConnect(deviceId_, CAN, 0, 500000, &channel), STATUS_NOERROR);

    std::thread killer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(sim_.pid(), SIGKILL);  // the pty master closes with the process
    });
    const double cpuBefore = ProcessCpuSeconds();
    const Clock::time_point start = Clock::now();
    PASSTHRU_MSG msgs[4];
    unsigned long count = 4;
    const long status = api().PassThruReadMsgs(channel, msgs, &count, 3000);
    const long tookMs =
        long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    killer.join();
    const long cpuMs = long((ProcessCpuSeconds() - cpuBefore) * 1000);
    EXPECT_EQ(status, ERR_DEVICE_NOT_CONNECTED);
    // The hang-up ends the call at once, well inside the read's own 3 s, and without spinning.
    EXPECT_LT(tookMs, 2500);
    EXPECT_LT(cpuMs, 500);
    // The device is gone for every later call too, and they fail at once.
    unsigned long millivolts = 0;
    const Clock::time_point later = Clock::now();
    EXPECT_NE(api().PassThruIoctl(deviceId_, READ_VBATT, nullptr, &millivolts), STATUS_NOERROR);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - later).count(), 2000);
}

}  // namespace
}  // namespace qlq
