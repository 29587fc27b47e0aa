// Waits in the socket layer end: a write to a peer that stops reading fails after the transfer
// limit instead of spinning, and a wait interrupted by signals still ends at its time-out.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

#include <atomic>
#include <thread>
#include <vector>

#include "dataport/tcp_port.h"
#include "loopback_peer.h"
#include "support/process_cpu.h"

namespace qlq {
namespace {

TEST(SocketWait, WriteToAPeerThatStopsReadingFailsAfterTheTransferLimitWithoutSpinning) {
    LoopbackPeer peer;
    ASSERT_TRUE(peer.Start(sockets::Kind::Stream, sockets::Family::IPv4, "127.0.0.1"));
    PDataPortTCP port(0);
    ASSERT_TRUE(port.OpenPort(PSocketAddress("127.0.0.1", peer.Port(), PSocketAddress::kTypeIPv4), 5000));
    peer.Accept();
    // Far more than the socket buffers of both ends hold; the peer reads none of it.
    const std::vector<uint8_t> bytes(64 * 1024 * 1024, 0x55);
    const double cpuBefore = ProcessCpuSeconds();
    EXPECT_FALSE(port.Write(bytes.data(), static_cast<uint32_t>(bytes.size())));
    EXPECT_LT(ProcessCpuSeconds() - cpuBefore, 0.5);
    EXPECT_FALSE(port.LinkLost());  // a stalled peer is not a lost link: the engine may retry
}

#ifndef _WIN32
std::atomic<int> g_signals{0};
void CountSignal(int) {
    ++g_signals;
}

TEST(SocketWait, PeriodicSignalsDoNotRestartAWaitWithItsWholeTime) {
    struct sigaction action {};
    action.sa_handler = CountSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR2, &action, &previous), 0);

    sockets::Handle handle = sockets::kInvalidHandle;
    sockets::Endpoint local;
    ASSERT_EQ(sockets::Resolve("127.0.0.1", sockets::Family::IPv4, &local), sockets::Error::None);
    ASSERT_EQ(sockets::Open(sockets::Family::IPv4, sockets::Kind::Datagram, &handle), sockets::Error::None);
    ASSERT_EQ(sockets::Bind(handle, local), sockets::Error::None);

    // A signal every 20 ms for 5 s at most: with the whole time restarted, a 300 ms wait would last
    // until the signals stop.
    std::atomic<bool> waitEnded{false};
    const pthread_t waiter = pthread_self();
    std::thread signaller([&] {
        for (int i = 0; i < 250 && !waitEnded; ++i) {
            pthread_kill(waiter, SIGUSR2);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    g_signals = 0;
    const sockets::Readiness result = sockets::WaitReadable(handle, 300);
    waitEnded = true;
    const int signalsDuringWait = g_signals;
    signaller.join();
    sockets::Close(handle);
    sigaction(SIGUSR2, &previous, nullptr);

    EXPECT_EQ(result, sockets::Readiness::Timeout);
    EXPECT_GT(signalsDuringWait, 3);    // the wait was interrupted ...
    EXPECT_LT(signalsDuringWait, 100);  // ... and still ended long before the signals stopped
}
#endif

}  // namespace
}  // namespace qlq
