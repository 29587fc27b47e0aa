// A device that goes away mid-session: every call ends at once with the reason instead of spinning
// until its time-out, and the application can open the device again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/passthru_library.h"
#include "qlq432/j2534.h"
#include "support/process_cpu.h"
#include "support/q4sim_process.h"

namespace qlq {
namespace {

// Both tests drive the library through its function table against simulator processes that are
// stopped while a device is open. The first works on one thread: open, connect, stop, three calls
// checked one by one, then close, restart and reopen. The second keeps three threads busy on each
// of two devices and gathers their results in atomic counters, read after the join. Status codes
// and error text give the reason a call ended, and CPU time tells waiting from spinning.
TEST(LostLink, CallsAfterTheSimulatorStopsEndAtOnceWithTheReasonAndTheNextOpenWorks) {
    std::string error;
    std::unique_ptr<PassThruLibrary> library = PassThruLibrary::Load(QLQ432_LIBRARY_PATH, &error);
    ASSERT_NE(library, nullptr) << error;
    const PassThruFunctions& api = library->api();
    Q4SimProcess sim;
    ASSERT_TRUE(sim.Start());
    std::string port = sim.TcpDataPort();
    unsigned long deviceId = 0;
    ASSERT_EQ(api.PassThruOpen(&port[0], &deviceId), STATUS_NOERROR);
    unsigned long channel = 0;
    ASSERT_EQ(api.PassThruConnect(deviceId, CAN, 0, 500000, &channel), STATUS_NOERROR);
    sim.Stop();

    // The read and the write share this message. Four data bytes are the smallest CAN message, the
    // identifier alone with no payload.
    PASSTHRU_MSG msg{};
    msg.ProtocolID = CAN;
    msg.DataSize = 4;
    unsigned long voltage = 0;
    struct Call {
        const char* name;
        std::function<long()> run;
    };
    // The calls are wrapped so that each runs inside the loop, between its own two CPU readings.
    const Call calls[] = {
        {"read with a 5 s time-out",
         [&] {
             unsigned long count = 1;
             return api.PassThruReadMsgs(channel, &msg, &count, 5000);
         }},
        {"write",
         [&] {
             unsigned long count = 1;
             return api.PassThruWriteMsgs(channel, &msg, &count, 1000);
         }},
        {"ioctl", [&] { return api.PassThruIoctl(deviceId, READ_VBATT, nullptr, &voltage); }},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        // CPU time, not elapsed time: a read that spun through its 5 s would cost about 5 s here,
        // ten times the limit.
        const double cpuBefore = ProcessCpuSeconds();
        EXPECT_EQ(call.run(), ERR_DEVICE_NOT_CONNECTED);
        EXPECT_LT(ProcessCpuSeconds() - cpuBefore, 0.5);
        char text[80] = {};
        // The text belongs to the latest failure, so it is fetched before another call can replace
        // it.
        ASSERT_EQ(api.PassThruGetLastError(text), STATUS_NOERROR);
        EXPECT_STREQ(text, "The device closed the connection.");
    }
    api.PassThruClose(deviceId);

    ASSERT_TRUE(sim.Start());
    // The port is asked for again, so the test does not rely on the restarted simulator keeping
    // its address.
    port = sim.TcpDataPort();
    ASSERT_EQ(api.PassThruOpen(&port[0], &deviceId), STATUS_NOERROR);
    EXPECT_EQ(api.PassThruIoctl(deviceId, READ_VBATT, nullptr, &voltage), STATUS_NOERROR);
    EXPECT_EQ(api.PassThruClose(deviceId), STATUS_NOERROR);
}

// Threads busy with different devices while one device's link dies: only that device's calls end,
// at once and with the reason; the other device goes on answering, and nothing spins.
TEST(LostLink, OneDeviceGoingAwayLeavesTheOthersWorking) {
    std::string error;
    std::unique_ptr<PassThruLibrary> library = PassThruLibrary::Load(QLQ432_LIBRARY_PATH, &error);
    ASSERT_NE(library, nullptr) << error;
    const PassThruFunctions& api = library->api();
    Q4SimProcess dying;
    Q4SimProcess staying;
    ASSERT_TRUE(dying.Start());
    ASSERT_TRUE(staying.Start());
    // Index 0 is the device that goes away and index 1 the one that stays, here, in ids and in the
    // threads.
    std::string ports[] = {dying.TcpDataPort(), staying.TcpDataPort()};
    unsigned long ids[2] = {};
    for (int i = 0; i < 2; ++i) ASSERT_EQ(api.PassThruOpen(&ports[i][0], &ids[i]), STATUS_NOERROR);

    constexpr int kThreadsPerDevice = 3;
    constexpr int kCallsAfterStop = 50;
    std::atomic<bool> stopped{false};
    std::atomic<int> lostCalls{0};
    std::atomic<int> otherFailures{0};
    std::atomic<long> otherStatus{0};
    std::atomic<int> stayingAnswersAfterStop{0};
    std::vector<std::thread> threads;
    for (int device = 0; device < 2; ++device) {
        for (int t = 0; t < kThreadsPerDevice; ++t) {
            // Calls go on until the stop, however fast they are, and a fixed number after it.
            threads.emplace_back([&, device] {
                int callsAfterStop = 0;
                while (callsAfterStop < kCallsAfterStop) {
                    unsigned long voltage = 0;
                    // Sampled before the call, so an answer counts as after the stop only if its
                    // call also began after it.
                    const bool after = stopped.load();
                    const long status = api.PassThruIoctl(ids[device], READ_VBATT, nullptr, &voltage);
                    if (status == STATUS_NOERROR) {
                        if (device == 1 && after)
                            ++stayingAnswersAfterStop;
                    } else if (device == 0 && status == ERR_DEVICE_NOT_CONNECTED) {
                        // Counted whatever the flag says: the simulator stops before the flag is
                        // set, so a call can already end this way while it is still false.
                        ++lostCalls;
                    } else {
                        otherStatus = status;
                        ++otherFailures;
                    }
                    if (after)
                        ++callsAfterStop;
                }
            });
        }
    }
    // Gives the threads time to have calls under way on both links before one of them goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double cpuBefore = ProcessCpuSeconds();
    dying.Stop();
    stopped = true;
    for (std::thread& thread : threads) thread.join();
    // Six threads make 50 calls each after the stop, 300 in all, so 20 s allows roughly 67 ms of
    // CPU per call.
    EXPECT_LT(ProcessCpuSeconds() - cpuBefore, 20.0);
    EXPECT_EQ(otherFailures.load(), 0) << "last unexpected status " << otherStatus.load();
    // Without these two checks, zero unexpected failures could also mean that no call met the lost
    // link or the working one.
    EXPECT_GT(lostCalls.load(), 0);
    EXPECT_GT(stayingAnswersAfterStop.load(), 0);
    char text[80] = {};
    unsigned long voltage = 0;
    // A fresh failure on this thread sets the text that is read next.
    EXPECT_EQ(api.PassThruIoctl(ids[0], READ_VBATT, nullptr, &voltage), ERR_DEVICE_NOT_CONNECTED);
    ASSERT_EQ(api.PassThruGetLastError(text), STATUS_NOERROR);
    // Closed or reset, depending on what the device was doing when it went.
    EXPECT_TRUE(std::string(text) == "The device closed the connection." ||
                std::string(text) == "The connection to the device was reset.")
        << text;
    EXPECT_EQ(api.PassThruIoctl(ids[1], READ_VBATT, nullptr, &voltage), STATUS_NOERROR);
    for (unsigned long id : ids) api.PassThruClose(id);
}

}  // namespace
}  // namespace qlq
