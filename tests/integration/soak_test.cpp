// Soak under faults: many transactions and a whole UDS download through a link that loses, damages
// and refuses about 5 % of the answers (besides noise, split writes and the unknown-length form),
// with every call inside its bound and nothing growing (descriptors, threads, resident memory; the
// leak checker of the sanitizer build runs at exit). Then the simulator is killed in the middle of a
// run: the calls in flight and after end with ERR_DEVICE_NOT_CONNECTED within their time-outs,
// without spinning, and a new open succeeds once it is back.
//
// scripts/test runs the short form; scripts/soak sets QLQ_SOAK_TRANSACTIONS=10000 and
// QLQ_SOAK_DOWNLOAD_KIB=256 and prints the figures (lines starting with "soak:").
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qlq432/j2534.h"
#include "support/library_fixture.h"
#include "support/program_run.h"
#include "support/q4sim_process.h"

namespace qlq {
namespace {

using Clock = std::chrono::steady_clock;

// One in 60 answers each dropped, damaged and refused: 5 % of the answers cost an attempt.
const std::vector<std::string> kSoakFaults = {"--no-bus-timing",
                                              "--seed",
                                              "77",
                                              "--drop-response",
                                              "60",
                                              "--corrupt-crc",
                                              "60",
                                              "--transmission-error",
                                              "60",
                                              "--junk",
                                              "20",
                                              "--split-writes",
                                              "20",
                                              "--unknown-length",
                                              "20"};
// Three attempts of 500 ms each and the pauses between them, with room for a loaded machine.
constexpr auto kCallBound = std::chrono::milliseconds(4000);

long EnvNumber(const char* name, long fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != 0 ? std::atol(text) : fallback;
}

size_t CountEntries(const char* dir) {
    size_t n = 0;
    if (DIR* d = opendir(dir)) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

struct Usage {
    size_t descriptors = CountEntries("/proc/self/fd");
    size_t threads = CountEntries("/proc/self/task");
    long residentKiB = ResidentKiB();
};

class Soak : public LibraryFixture {
  protected:
    void Open(const std::string& port) {
        ASSERT_EQ(STATUS_NOERROR, OpenDevice(port, &device_)) << LastError();
        ASSERT_EQ(STATUS_NOERROR, api().PassThruConnect(device_, CAN, 0, 500000, &channel_)) << LastError();
    }

    // One transaction of four kinds in turn; the status it gave.
    long Transaction(unsigned n) {
        switch (n % 4) {
            case 0: {
                char firmware[80], dll[80], version[80];
                return api().PassThruReadVersion(device_, firmware, dll, version);
            }
            case 1: {
                unsigned long voltage = 0;
                return api().PassThruIoctl(device_, READ_VBATT, nullptr, &voltage);
            }
            case 2: {
                PASSTHRU_MSG msg{};
                msg.ProtocolID = CAN;
                msg.DataSize = 12;
                const unsigned char frame[12] = {0x00, 0x00, 0x07, 0xDF, 0x02, 0x01, 0x0D};
                std::memcpy(msg.Data, frame, sizeof frame);
                unsigned long count = 1;
                return api().PassThruWriteMsgs(channel_, &msg, &count, 200);
            }
            default: {
                PASSTHRU_MSG msgs[8];
                unsigned long count = 8;
                const long status = api().PassThruReadMsgs(channel_, msgs, &count, 0);
                return status == ERR_BUFFER_EMPTY ? STATUS_NOERROR : status;
            }
        }
    }

    unsigned long device_ = 0;
    unsigned long channel_ = 0;
};

TEST_F(Soak, TransactionsAndDownloadUnderFaultsStayInBoundsWithoutGrowth) {
    const long transactions = EnvNumber("QLQ_SOAK_TRANSACTIONS", 1200);
    const long downloadKiB = EnvNumber("QLQ_SOAK_DOWNLOAD_KIB", 32);
    Q4SimProcess sim;
    Q4SimProcess downloadSim;
    ASSERT_TRUE(sim.Start(kSoakFaults));
    ASSERT_TRUE(downloadSim.Start(kSoakFaults));

    // The download runs beside the transactions, in the j2534 program as a technician runs it.
    const std::string image = ::testing::TempDir() + "qlq432-soak-" + std::to_string(getpid()) + ".bin";
    {
        std::mt19937 random(99);
        std::vector<char> bytes(static_cast<size_t>(downloadKiB) * 1024);
        for (char& b : bytes) b = static_cast<char>(random());
        std::ofstream(image, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ProgramRun download;
    ASSERT_TRUE(download.Start({J2534_PATH, "--lib", QLQ432_LIBRARY_PATH, "uds", downloadSim.TcpDataPort(),
                                "--address", "7E0", "download", image, "--load-address", "0x8000",
                                "--key-algorithm", "q4sim"}));

    ASSERT_NO_FATAL_FAILURE(Open(sim.TcpDataPort()));
    for (unsigned n = 0; n < 200; ++n) Transaction(n);  // warm-up: buffers and caches reach their size
    const Usage before;
    long middleKiB = 0;
    long failures = 0;
    auto slowest = Clock::duration::zero();
    for (long n = 0; n < transactions; ++n) {
        if (n == transactions / 2)
            middleKiB = ResidentKiB();
        const auto start = Clock::now();
        const long status = Transaction(static_cast<unsigned>(n));
        const auto took = Clock::now() - start;
        slowest = std::max(slowest, took);
        EXPECT_LE(took, kCallBound) << "transaction " << n;
        if (status != STATUS_NOERROR) {
            ++failures;
            EXPECT_TRUE(status == ERR_FAILED || status == ERR_TIMEOUT || status == ERR_DEVICE_NOT_CONNECTED)
                << "transaction " << n << " gave " << status << ": " << LastError();
        }
    }
    const Usage after;
    EXPECT_EQ(STATUS_NOERROR, api().PassThruClose(device_)) << LastError();

    const ProgramOutput r = download.Wait(std::chrono::minutes(10));
    std::remove(image.c_str());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Download verified"), std::string::npos) << r.out << r.err;

    // A command fails only when all three of its attempts meet a fault: about 1 in 8,000.
    EXPECT_LE(failures, 3 + transactions / 1000);
    EXPECT_EQ(after.descriptors, before.descriptors);
    EXPECT_EQ(after.threads, before.threads);
    // Flat: a few pages of allocator noise, not a growth with the number of transactions.
    EXPECT_LE(after.residentKiB - before.residentKiB, 4096);
    std::printf(
        "soak: %ld transactions, %ld failed, slowest %lld ms; RSS %ld KiB at start, %ld KiB halfway, %ld KiB "
        "at end; "
        "%zu descriptors, %zu threads before and after; %ld KiB download %s\n",
        transactions, failures,
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()),
        before.residentKiB, middleKiB, after.residentKiB, after.descriptors, after.threads, downloadKiB,
        r.exitCode == 0 ? "verified" : "FAILED");
}

TEST_F(Soak, SimulatorKilledMidRunEndsCallsWithoutSpinningAndReopens) {
    Q4SimProcess sim;
    ASSERT_TRUE(sim.Start(kSoakFaults));
    ASSERT_NO_FATAL_FAILURE(Open(sim.TcpDataPort()));

    constexpr int kThreads = 4;
    std::atomic<bool> killed{false};
    std::atomic<bool> stop{false};
    std::atomic<long> callsAfterKill{0};
    std::atomic<long> failedAfterKill{0};
    std::atomic<long> wrongStatus{0};
    std::atomic<long> overBound{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (unsigned n = static_cast<unsigned>(t); !stop; n += kThreads) {
                const bool startedAfterKill = killed;
                const auto start = Clock::now();
                const long status = Transaction(n);
                if (Clock::now() - start > kCallBound)
                    ++overBound;
                if (!killed)
                    continue;
                // Ended after the kill: it failed, or (only when it began before) was answered in time.
                ++callsAfterKill;
                if (status != ERR_DEVICE_NOT_CONNECTED && (startedAfterKill || status != STATUS_NOERROR))
                    ++wrongStatus;
                if (status != STATUS_NOERROR) {
                    ++failedAfterKill;
                    // An application retries after a pause; the CPU time measured is then the library's.
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const pid_t pid = sim.pid();
    const double cpuAtKill = ProcessCpuSeconds();
    const auto killedAt = Clock::now();
    killed = true;
    kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::seconds(6));
    const double cpuDead = ProcessCpuSeconds() - cpuAtKill;
    const double wallDead = std::chrono::duration<double>(Clock::now() - killedAt).count();
    stop = true;
    for (std::thread& t : threads) t.join();

    EXPECT_GT(failedAfterKill, 0);
    EXPECT_EQ(wrongStatus, 0) << "calls after the kill that ended with another status";
    EXPECT_EQ(overBound, 0) << "calls that took longer than " << kCallBound.count() << " ms";
    // Four threads spinning would burn four seconds a second; waiting costs next to nothing.
    EXPECT_LT(cpuDead, 0.5 * wallDead) << "CPU time while the device was gone";
    EXPECT_LT(cpuDead * 1000 / std::max<long>(1, failedAfterKill), 10.0) << "CPU ms per failed call";

    api().PassThruClose(device_);
    ASSERT_TRUE(sim.Start(kSoakFaults));
    const auto reopenStart = Clock::now();
    long status = ERR_FAILED;
    while (status != STATUS_NOERROR && Clock::now() - reopenStart < std::chrono::seconds(20))
        status = OpenDevice(sim.TcpDataPort(), &device_);
    ASSERT_EQ(STATUS_NOERROR, status) << LastError();
    EXPECT_EQ(STATUS_NOERROR, api().PassThruClose(device_)) << LastError();
    std::printf(
        "soak: simulator killed mid-run: %ld calls after it, %ld failed, %ld with another status than "
        "ERR_DEVICE_NOT_CONNECTED; %.3f s CPU in %.1f s without the device (%.2f ms per failed call)\n",
        callsAfterKill.load(), failedAfterKill.load(), wrongStatus.load(), cpuDead, wallDead,
        failedAfterKill > 0 ? cpuDead * 1000 / failedAfterKill : 0.0);
}

}  // namespace
}  // namespace qlq
