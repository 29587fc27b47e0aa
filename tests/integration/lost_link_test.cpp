// A device that goes away mid-session: every call ends at once with the reason instead of spinning
// until its time-out, and the application can open the device again.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "common/passthru_library.h"
#include "q4sim_process.h"
#include "qlq432/j2534.h"
#include "support/process_cpu.h"

namespace qlq {
namespace {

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

    PASSTHRU_MSG msg{};
    msg.ProtocolID = CAN;
    msg.DataSize = 4;
    unsigned long voltage = 0;
    struct Call {
        const char* name;
        std::function<long()> run;
    };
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
        const double cpuBefore = ProcessCpuSeconds();
        EXPECT_EQ(call.run(), ERR_DEVICE_NOT_CONNECTED);
        EXPECT_LT(ProcessCpuSeconds() - cpuBefore, 0.5);
        char text[80] = {};
        ASSERT_EQ(api.PassThruGetLastError(text), STATUS_NOERROR);
        EXPECT_STREQ(text, "The device closed the connection.");
    }
    api.PassThruClose(deviceId);

    ASSERT_TRUE(sim.Start());
    port = sim.TcpDataPort();
    ASSERT_EQ(api.PassThruOpen(&port[0], &deviceId), STATUS_NOERROR);
    EXPECT_EQ(api.PassThruIoctl(deviceId, READ_VBATT, nullptr, &voltage), STATUS_NOERROR);
    EXPECT_EQ(api.PassThruClose(deviceId), STATUS_NOERROR);
}

}  // namespace
}  // namespace qlq
