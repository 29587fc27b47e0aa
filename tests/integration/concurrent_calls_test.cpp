// Many application threads calling the library at once on several devices, as a multi-threaded
// diagnostic application does: opens and closes of the same ports racing each other, reads, writes
// and IOCTLs on channels that another thread disconnects or whose device it closes, handles of
// closed devices used again, the last error asked for from other threads, and the trace switched on
// and off by the opens meanwhile. Every call must answer one of the statuses its situation allows,
// nothing may crash or hang, and afterwards every port opens again. (Run under ThreadSanitizer too.)
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qlq432/j2534.h"
#include "support/library_fixture.h"
#include "support/q4sim_process.h"

namespace qlq {
namespace {

class ConcurrentCalls : public LibraryFixture {
  protected:
    // Records a status that the situation does not allow, with the call that gave it.
    void Expect(const char* call, long status, std::initializer_list<long> allowed) {
        if (std::find(allowed.begin(), allowed.end(), status) != allowed.end())
            return;
        std::lock_guard<std::mutex> guard(lock_);
        unexpected_.insert(std::string(call) + " " + std::to_string(status));
    }

    std::string Unexpected() {
        std::string text;
        for (const std::string& line : unexpected_) text += line + "\n";
        return text;
    }

    // A session on one port, repeated until `stop`: open (refused while another thread has the
    // port), connect, filter, IOCTLs, write, read, disconnect, close. Its handles are left in
    // staleDevice_ and staleChannel_ for another thread to use after they are gone; that thread may
    // close the device at any moment, so every later call may also answer as for a closed handle.
    void Sessions(std::string port) {
        const std::initializer_list<long> kOpenOrGone = {STATUS_NOERROR, ERR_INVALID_DEVICE_ID,
                                                         ERR_INVALID_CHANNEL_ID, ERR_DEVICE_NOT_CONNECTED};
        while (!stop_) {
            unsigned long device = 0;
            const long opened = OpenDevice(port, &device);
            Expect("PassThruOpen", opened, {STATUS_NOERROR, ERR_DEVICE_IN_USE});
            if (opened != STATUS_NOERROR) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            staleDevice_ = device;
            unsigned long channel = 0;
            long status = api().PassThruConnect(device, CAN, 0, 500000, &channel);
            Expect("PassThruConnect", status, kOpenOrGone);
            if (status == STATUS_NOERROR) {
                staleChannel_ = channel;
                PASSTHRU_MSG mask{}, pattern{};
                mask.ProtocolID = pattern.ProtocolID = CAN;
                mask.DataSize = pattern.DataSize = 4;
                unsigned long filter = 0;
                Expect("PassThruStartMsgFilter",
                       api().PassThruStartMsgFilter(channel, PASS_FILTER, &mask, &pattern, nullptr, &filter),
                       kOpenOrGone);
                SCONFIG loopback{LOOPBACK, 1};
                SCONFIG_LIST list{1, &loopback};
                Expect("PassThruIoctl(SET_CONFIG)", api().PassThruIoctl(channel, SET_CONFIG, &list, nullptr),
                       kOpenOrGone);
                unsigned long voltage = 0;
                Expect("PassThruIoctl(READ_VBATT)",
                       api().PassThruIoctl(device, READ_VBATT, nullptr, &voltage), kOpenOrGone);
                PASSTHRU_MSG request{};
                request.ProtocolID = CAN;
                request.DataSize = 12;
                const uint8_t bytes[] = {0, 0, 0x07, 0xDF, 0x02, 0x01, 0x0D, 0, 0, 0, 0, 0};
                std::memcpy(request.Data, bytes, sizeof bytes);
                unsigned long count = 1;
                Expect("PassThruWriteMsgs", api().PassThruWriteMsgs(channel, &request, &count, 100),
                       kOpenOrGone);
                PASSTHRU_MSG received[4];
                count = 4;
                Expect("PassThruReadMsgs", api().PassThruReadMsgs(channel, received, &count, 20),
                       {STATUS_NOERROR, ERR_BUFFER_EMPTY, ERR_TIMEOUT, ERR_INVALID_DEVICE_ID,
                        ERR_INVALID_CHANNEL_ID, ERR_DEVICE_NOT_CONNECTED});
                Expect("PassThruDisconnect", api().PassThruDisconnect(channel), kOpenOrGone);
            }
            Expect("PassThruClose", api().PassThruClose(device),
                   {STATUS_NOERROR, ERR_INVALID_DEVICE_ID, ERR_DEVICE_NOT_CONNECTED});
            ++sessions_;
        }
    }

    std::mutex lock_;
    std::set<std::string> unexpected_;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned long> staleDevice_{0}, staleChannel_{0};
    std::atomic<long> sessions_{0};
};

TEST_F(ConcurrentCalls, SessionsOnSeveralDevicesWithStaleHandlesAndTraceSwitching) {
    constexpr int kDevices = 3;
    constexpr int kThreadsPerDevice = 2;
    std::vector<std::unique_ptr<Q4SimProcess>> sims;
    for (int i = 0; i < kDevices; ++i) {
        sims.push_back(std::make_unique<Q4SimProcess>());
        ASSERT_TRUE(sims.back()->Start());
    }

    // The trace follows the settings file that each open reads: one thread writes and removes it.
    char tempTemplate[] = "/tmp/qlq-concurrent-XXXXXX";
    ASSERT_NE(mkdtemp(tempTemplate), nullptr);
    const std::string tempDir = std::string(tempTemplate) + "/";
    const char* savedTmp = std::getenv("TMPDIR");
    const std::string savedTmpText = savedTmp ? savedTmp : "";
    setenv("TMPDIR", tempDir.c_str(), 1);
    unsetenv("OVJ2534_DEBUG");

    std::vector<std::thread> threads;
    for (int d = 0; d < kDevices; ++d) {
        for (int t = 0; t < kThreadsPerDevice; ++t)
            threads.emplace_back([this, port = sims[d]->TcpDataPort()] { Sessions(port); });
    }
    // Handles of devices and channels that may be closed by now, or belong to another open since.
    threads.emplace_back([&] {
        while (!stop_) {
            PASSTHRU_MSG msg{};
            unsigned long count = 1;
            Expect("stale PassThruReadMsgs", api().PassThruReadMsgs(staleChannel_, &msg, &count, 5),
                   {STATUS_NOERROR, ERR_BUFFER_EMPTY, ERR_TIMEOUT, ERR_INVALID_DEVICE_ID,
                    ERR_INVALID_CHANNEL_ID, ERR_DEVICE_NOT_CONNECTED});
            char version[3][80];
            Expect("stale PassThruReadVersion",
                   api().PassThruReadVersion(staleDevice_, version[0], version[1], version[2]),
                   {STATUS_NOERROR, ERR_INVALID_DEVICE_ID, ERR_DEVICE_NOT_CONNECTED});
            if (std::rand() % 8 == 0) {
                Expect("stale PassThruClose", api().PassThruClose(staleDevice_),
                       {STATUS_NOERROR, ERR_INVALID_DEVICE_ID, ERR_DEVICE_NOT_CONNECTED});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // The last error from threads that made none of the calls.
    threads.emplace_back([&] {
        while (!stop_) {
            char text[80];
            std::memset(text, 0x55, sizeof text);
            api().PassThruGetLastError(text);
            EXPECT_NE(std::memchr(text, 0, sizeof text), nullptr);
            api().PassThruGetLastError(nullptr);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    threads.emplace_back([&] {
        const std::string ini = tempDir + "OVJ2534DLL_DEBUG.ini";
        for (bool on = true; !stop_; on = !on) {
            if (on) {
                std::ofstream(ini) << "OVJ2534_DEBUG=1\nOVJ2534_DEBUGFILE=" << tempDir << "trace.tr\n";
            } else {
                std::remove(ini.c_str());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    });

    std::this_thread::sleep_for(std::chrono::seconds(4));
    stop_ = true;
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(Unexpected(), "");
    EXPECT_GT(sessions_.load(), kDevices);
    // Nothing is left open or claimed: every port opens again, and the slots start from the first.
    for (int d = 0; d < kDevices; ++d) {
        std::string port = sims[d]->TcpDataPort();
        unsigned long device = 0;
        ASSERT_EQ(OpenDevice(port, &device), STATUS_NOERROR) << port;
        EXPECT_EQ(device, 0x88000000ul + (static_cast<unsigned long>(d) << 16));
    }
    for (int d = kDevices - 1; d >= 0; --d)
        EXPECT_EQ(api().PassThruClose(0x88000000ul + (static_cast<unsigned long>(d) << 16)), STATUS_NOERROR);

    std::remove((tempDir + "OVJ2534DLL_DEBUG.ini").c_str());
    std::remove((tempDir + "trace.tr").c_str());
    rmdir(tempDir.c_str());
    if (savedTmp)
        setenv("TMPDIR", savedTmpText.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

}  // namespace
}  // namespace qlq
