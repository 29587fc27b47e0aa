// Waits in the socket layer end: a write to a peer that stops reading fails after the transfer
// limit instead of spinning, a read's own wait ends with the first input or at its time-out, and a
// wait interrupted by signals still ends at its time-out.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

#include <atomic>
#include <chrono>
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

uint64_t MsSince(std::chrono::steady_clock::time_point start) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count());
}

// The read waits with the receive itself; the socket it leaves behind must still never block a write.
TEST(SocketWait, ReadEndsWithTheFirstInputOrAtItsTimeAndWritesStillGiveUpAfterwards) {
    LoopbackPeer peer;
    ASSERT_TRUE(peer.Start(sockets::Kind::Stream, sockets::Family::IPv4, "127.0.0.1"));
    PDataPortTCP port(0);
    ASSERT_TRUE(port.OpenPort(PSocketAddress("127.0.0.1", peer.Port(), PSocketAddress::kTypeIPv4), 5000));
    peer.Accept();
    uint8_t buffer[64];
    uint32_t received = 0;

    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(port.Read(buffer, sizeof buffer, &received, 150));
    EXPECT_GE(MsSince(start), 140u);
    EXPECT_LT(MsSince(start), 3000u);

    std::thread late([&peer] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        peer.Send({7, 8, 9});
    });
    start = std::chrono::steady_clock::now();
    ASSERT_TRUE(port.Read(buffer, sizeof buffer, &received, 10000));
    const uint64_t waited = MsSince(start);
    late.join();
    ASSERT_EQ(received, 3u);
    EXPECT_EQ(buffer[2], 9);
    EXPECT_LT(waited, 5000u);

    peer.Send({1, 2});  // already there: taken without waiting, whatever the wait is
    ASSERT_TRUE(port.Read(buffer, sizeof buffer, &received, 60000));
    EXPECT_EQ(received, 2u);
    EXPECT_FALSE(port.Read(buffer, sizeof buffer, &received, 0));

    const std::vector<uint8_t> bytes(64 * 1024 * 1024, 0x55);
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(port.Write(bytes.data(), static_cast<uint32_t>(bytes.size())));
    EXPECT_LT(MsSince(start), 30000u);
}

// Input that arrives while reads keep timing out, some just as their wait ends, is all delivered
// in order: a wait given up (on Windows a cancelled receive) neither loses nor repeats a byte.
TEST(SocketWait, ReadsThatTimeOutAroundArrivingInputLoseNothing) {
    LoopbackPeer peer;
    ASSERT_TRUE(peer.Start(sockets::Kind::Stream, sockets::Family::IPv4, "127.0.0.1"));
    PDataPortTCP port(0);
    ASSERT_TRUE(port.OpenPort(PSocketAddress("127.0.0.1", peer.Port(), PSocketAddress::kTypeIPv4), 5000));
    peer.Accept();
    constexpr int kBytes = 200;
    std::thread sender([&peer] {
        for (int i = 0; i < kBytes; ++i) {
            peer.Send({uint8_t(i)});
            // Mostly gaps about as long as the reads' waits, now and then one that outlasts them.
            std::this_thread::sleep_for(std::chrono::microseconds(i % 10 == 9 ? 20000 : 300 * (i % 7)));
        }
    });
    std::vector<uint8_t> got;
    uint32_t timeouts = 0;
    const auto start = std::chrono::steady_clock::now();
    while (got.size() < kBytes && MsSince(start) < 30000) {
        uint8_t buffer[8];
        uint32_t received = 0;
        if (port.Read(buffer, sizeof buffer, &received, 1 + got.size() % 2))
            got.insert(got.end(), buffer, buffer + received);
        else
            ++timeouts;
    }
    sender.join();
    std::vector<uint8_t> sent(kBytes);
    for (int i = 0; i < kBytes; ++i) sent[size_t(i)] = uint8_t(i);
    EXPECT_EQ(got, sent);
    EXPECT_GT(timeouts, 0u);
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

// The read's own wait: a signal neither ends it early nor starts it again.
TEST(SocketWait, PeriodicSignalsNeitherCutNorRestartAReadsWait) {
    struct sigaction action {};
    action.sa_handler = CountSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR2, &action, &previous), 0);
    LoopbackPeer peer;
    ASSERT_TRUE(peer.Start(sockets::Kind::Stream, sockets::Family::IPv4, "127.0.0.1"));
    PDataPortTCP port(0);
    ASSERT_TRUE(port.OpenPort(PSocketAddress("127.0.0.1", peer.Port(), PSocketAddress::kTypeIPv4), 5000));
    peer.Accept();

    std::atomic<bool> waitEnded{false};
    const pthread_t waiter = pthread_self();
    std::thread signaller([&] {
        for (int i = 0; i < 250 && !waitEnded; ++i) {
            pthread_kill(waiter, SIGUSR2);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    g_signals = 0;
    uint8_t buffer[16];
    uint32_t received = 0;
    const auto start = std::chrono::steady_clock::now();
    const bool read = port.Read(buffer, sizeof buffer, &received, 300);
    const uint64_t waited = MsSince(start);
    waitEnded = true;
    const int signalsDuringWait = g_signals;
    signaller.join();
    sigaction(SIGUSR2, &previous, nullptr);

    EXPECT_FALSE(read);
    EXPECT_GT(signalsDuringWait, 3);
    EXPECT_GE(waited, 280u);
    EXPECT_LT(signalsDuringWait, 100);
}
#endif

}  // namespace
}  // namespace qlq
