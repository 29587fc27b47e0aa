// The Windows serial port under Wine, on a COM port that scripts/wine-e2e maps to a q4sim
// pseudo-terminal (its name in QLQ_Q4SIM_COM): device sessions on the overlapped and on the blocking
// path, and the port's own rules. Wine's serial driver times reads its own way; the test measures
// that and prints it rather than asserting Windows' timing.
#include "dataport/serial_port.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "dataport/data_port.h"
#include "dataport/data_port_factory.h"
#include "dataport/data_port_log.h"
#include "device/hbxj2534_class.h"
#include "qlq432/j2534.h"

namespace qlq {
namespace {

constexpr uint32_t kQuillonQ4 = 0x3001;

std::string ComPort() {
    const char* com = std::getenv("QLQ_Q4SIM_COM");
    return com != nullptr ? com : "";
}

// Sends the simulator a signal ("STOP", "CONT", "KILL"); false when it could not.
bool SignalSimulator(const char* signal);

class WineSerialPort : public ::testing::TestWithParam<uint32_t> {
  protected:
    void SetUp() override {
        if (ComPort().empty())
            GTEST_SKIP() << "QLQ_Q4SIM_COM is not set; run under scripts/wine-e2e with @COM@";
    }
};

TEST_P(WineSerialPort, ADeviceOpensAndClosesOverThePort) {
    DeviceEnvironment environment;
    const uint32_t flags = GetParam();
    environment.createDataPort = [flags](const std::string& identifier, uint32_t) {
        return CreateDataPort(identifier, flags);
    };
    for (int cycle = 0; cycle < 2; ++cycle) {
        HBXJ2534Class device(environment);
        uint32_t id = 0;
        const DWORD start = GetTickCount();
        ASSERT_EQ(device.PassThruOpen("com://" + ComPort(), kQuillonQ4, 0, &id), STATUS_NOERROR);
        EXPECT_EQ(device.PassThruClose(id), STATUS_NOERROR);
        std::printf("open and close over %s (%s I/O): %lu ms\n", ComPort().c_str(),
                    flags & DATAPORT_NO_ASYNC_IO ? "blocking" : "overlapped",
                    static_cast<unsigned long>(GetTickCount() - start));
    }
}

TEST_P(WineSerialPort, TheSecondOpenIsRefusedTimeOutZeroReturnsAtOnceAndFlushEmpties) {
    std::unique_ptr<PDataPortRs232> port = CreateSerialPort(GetParam());
    ASSERT_TRUE(port->OpenPort(ComPort()));
    EXPECT_FALSE(port->OpenPort(ComPort()));
    std::string identifier;
    EXPECT_EQ(port->GetIdentifier(identifier), ComPort());
    EXPECT_TRUE(port->Flush());
    // Parity code 7 is no parity; Wine takes the settings on its pseudo-terminal.
    EXPECT_TRUE(port->SetLineSettings(115200, 0, 7, 0, false));
    uint8_t buffer[64];
    uint32_t received = 0;
    const DWORD start = GetTickCount();
    EXPECT_FALSE(port->Read(buffer, sizeof buffer, &received, 0));
    EXPECT_LT(GetTickCount() - start, 200u);

    // What Wine does with "return on the first byte, or after t ms": a read of t = 300 ms with
    // nothing arriving.
    const DWORD waitStart = GetTickCount();
    EXPECT_FALSE(port->Read(buffer, sizeof buffer, &received, 300));
    std::printf("a 300 ms read with no input returned after %lu ms (%s I/O)\n",
                static_cast<unsigned long>(GetTickCount() - waitStart),
                GetParam() & DATAPORT_NO_ASYNC_IO ? "blocking" : "overlapped");
}

// Line settings asked of a closed port are refused in words, without touching a handle or ending a
// link; the same object then opens the port again and takes them.
TEST_P(WineSerialPort, LineSettingsOnAClosedPortAreRefusedAndTheSameObjectOpensAgain) {
    std::unique_ptr<PDataPortRs232> port = CreateSerialPort(GetParam());
    ASSERT_TRUE(port->OpenPort(ComPort()));
    port->ClosePort();
    std::vector<std::string> lines;
    SetDataPortLogCallback(
        [](void* user, std::string_view line) {
            static_cast<std::vector<std::string>*>(user)->emplace_back(line);
        },
        &lines);
    EXPECT_FALSE(port->SetLineSettings(9600, 0, SERIAL_PARITY_NONE, 0, false));
    SetDataPortLogCallback(nullptr, nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "SetLineSettings(): the port is not open.");
    EXPECT_FALSE(port->LinkLost());
    ASSERT_TRUE(port->OpenPort(ComPort()));
    EXPECT_TRUE(port->SetLineSettings(9600, 0, SERIAL_PARITY_NONE, 0, false));
    EXPECT_FALSE(port->LinkLost());
}

// The port's communications handle, found among the process's handles: the one a comm call accepts.
HANDLE OpenCommHandle() {
    for (uintptr_t value = 4; value < 0x20000; value += 4) {
        COMMTIMEOUTS timeouts;
        if (GetCommTimeouts(reinterpret_cast<HANDLE>(value), &timeouts))
            return reinterpret_cast<HANDLE>(value);
    }
    return nullptr;
}

// The driver holds the read time-outs each form asks for (read back from it): t = 0 returns at once
// with what has arrived (MAXDWORD, 0, 0); a wait of t returns on the first byte or after t ms
// (MAXDWORD, MAXDWORD, t). A blocking write is bounded by the driver's write time-out, an overlapped
// one by its own cancel.
TEST_P(WineSerialPort, TheReadTimeOutsOfEachFormReachTheDriver) {
    std::unique_ptr<PDataPortRs232> port = CreateSerialPort(GetParam());
    ASSERT_TRUE(port->OpenPort(ComPort()));
    const HANDLE comm = OpenCommHandle();
    ASSERT_NE(comm, nullptr);
    const DWORD writeConstant = GetParam() & DATAPORT_NO_ASYNC_IO ? kSerialWriteBoundMs : 0;
    struct Case {
        uint32_t timeoutMs;
        DWORD interval, multiplier, constant;
    };
    for (const Case& c :
         {Case{0, MAXDWORD, 0, 0}, Case{120, MAXDWORD, MAXDWORD, 120}, Case{0, MAXDWORD, 0, 0}}) {
        SCOPED_TRACE(c.timeoutMs);
        uint8_t buffer[64];
        uint32_t received = 0;
        port->Read(buffer, sizeof buffer, &received, c.timeoutMs);
        COMMTIMEOUTS timeouts{};
        ASSERT_TRUE(GetCommTimeouts(comm, &timeouts));
        EXPECT_EQ(timeouts.ReadIntervalTimeout, c.interval);
        EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, c.multiplier);
        EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, c.constant);
        EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 0u);
        EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, writeConstant);
    }
}

// A line that takes nothing (the simulator stopped, the terminal's queue full): a write is cancelled
// after its 50 ms bound instead of waiting for the line, and the port is still usable (a stalled line
// is no unplugged device).
TEST_P(WineSerialPort, AWriteTheLineDoesNotTakeIsCancelledAndThePortStaysOpen) {
    if (GetParam() & DATAPORT_NO_ASYNC_IO)
        GTEST_SKIP() << "the blocking path's bound is the driver's write time-out, read back above";
    std::unique_ptr<PDataPortRs232> port = CreateSerialPort(GetParam());
    ASSERT_TRUE(port->OpenPort(ComPort()));
    ASSERT_TRUE(SignalSimulator("STOP"));
    const std::vector<uint8_t> block(4096, 0);
    bool refused = false;
    for (int i = 0; i < 64 && !refused; ++i)
        refused = !port->Write(block.data(), static_cast<uint32_t>(block.size()));
    ASSERT_TRUE(SignalSimulator("CONT"));
    EXPECT_TRUE(refused) << "the line took 256 KiB without a reader";
    EXPECT_FALSE(port->LinkLost());
    EXPECT_TRUE(port->Flush());
}

INSTANTIATE_TEST_SUITE_P(Paths, WineSerialPort, ::testing::Values(0u, DATAPORT_NO_ASYNC_IO),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return std::string(info.param ? "Blocking" : "Overlapped");
                         });

// Run beside a simulator that sends QLQ_HOST_MESSAGE_TEXT in the same packet on a schedule, paced as a
// slow UART, so that bytes arrive in pieces and between packets the line is idle: reads shorter than
// a packet's trickle end by their time-out and are cancelled, some while the packet is under way.
// The bytes read in a row are the packets back to back, none lost and none twice.
TEST(WineSerialCancelledRead, ReadsCancelledAtTheirTimeOutKeepEveryByteOnce) {
    if (ComPort().empty())
        GTEST_SKIP() << "QLQ_Q4SIM_COM is not set; run under scripts/wine-e2e with @COM@";
    const std::string text = QLQ_HOST_MESSAGE_TEXT;
    std::unique_ptr<PDataPortRs232> port = CreateSerialPort(0);
    ASSERT_TRUE(port->OpenPort(ComPort()));
    bool timedOut = false;
    SetDataPortLogCallback(
        [](void* user, std::string_view line) {
            if (line.rfind("ReadFile() timeout", 0) == 0)
                *static_cast<bool*>(user) = true;
        },
        &timedOut);
    std::vector<uint8_t> stream;
    int cancelledEmpty = 0, cancelledWithBytes = 0;
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 4000) {
        uint8_t buffer[4096];
        uint32_t received = 0;
        timedOut = false;
        const bool read = port->Read(buffer, sizeof buffer, &received, 40);
        if (read)
            stream.insert(stream.end(), buffer, buffer + received);
        if (timedOut)
            ++(read ? cancelledWithBytes : cancelledEmpty);
    }
    SetDataPortLogCallback(nullptr, nullptr);
    std::printf("%zu bytes; reads cancelled at their time-out: %d empty, %d with bytes\n", stream.size(),
                cancelledEmpty, cancelledWithBytes);
    EXPECT_GT(cancelledWithBytes, 0) << "no read was cancelled while a packet was under way";

    // The packet is what lies between the first two texts; every later one is the same, byte for byte.
    std::vector<size_t> texts;
    const std::string bytes(stream.begin(), stream.end());
    for (size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1))
        texts.push_back(at);
    ASSERT_GE(texts.size(), 4u) << "the simulator's packets did not arrive";
    const size_t length = texts[1] - texts[0];
    for (size_t i = 1; i + 1 < texts.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(texts[i + 1] - texts[i], length);
        EXPECT_EQ(bytes.compare(texts[i], length, bytes, texts[0], length), 0);
    }
}

// Signals the simulator with the Linux kill, which Wine starts as a native program.
bool SignalSimulator(const char* signal) {
    const char* pid = std::getenv("QLQ_Q4SIM_PID");
    if (pid == nullptr)
        return false;
    std::string command = std::string("/bin/kill -") + signal + " " + pid;
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return false;
    WaitForSingleObject(process.hProcess, 5000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

bool KillSimulator() {
    return SignalSimulator("KILL");
}

// Run on its own (it ends the simulator): the line hanging up ends the port's link.
TEST(WineSerialHangUp, TheDeviceSideClosingEndsTheLink) {
    if (ComPort().empty())
        GTEST_SKIP() << "QLQ_Q4SIM_COM is not set; run under scripts/wine-e2e with @COM@";
    std::unique_ptr<PDataPortRs232> port = CreateSerialPort(0);
    ASSERT_TRUE(port->OpenPort(ComPort()));
    ASSERT_TRUE(KillSimulator());
    Sleep(200);
    uint8_t buffer[16];
    uint32_t received = 0;
    const uint8_t byte = 0x55;
    for (int i = 0; i < 10 && !port->LinkLost(); ++i) {
        port->Write(&byte, 1);
        port->Read(buffer, sizeof buffer, &received, 100);
    }
    EXPECT_TRUE(port->LinkLost());
    EXPECT_EQ(port->LinkLostReason(),
              "The serial port is gone (the device was unplugged or its driver stopped).");
    const DWORD start = GetTickCount();
    EXPECT_FALSE(port->Read(buffer, sizeof buffer, &received, 1000));
    EXPECT_FALSE(port->Write(&byte, 1));
    EXPECT_LT(GetTickCount() - start, 100u);
}

// Run on its own (it ends the simulator): the line hangs up while an overlapped read waits on it.
// The read ends at the hang-up, not at its time-out, the link is lost, and later calls fail at once.
TEST(WineSerialHangUpMidCall, AReadWaitingWhenTheLineHangsUpEndsAndTheLinkIsLost) {
    if (ComPort().empty())
        GTEST_SKIP() << "QLQ_Q4SIM_COM is not set; run under scripts/wine-e2e with @COM@";
    std::unique_ptr<PDataPortRs232> port = CreateSerialPort(0);
    ASSERT_TRUE(port->OpenPort(ComPort()));
    // Nothing answers an idle line: the read waits until the hang-up.
    std::atomic<bool> reading{false};
    std::atomic<DWORD> took{0};
    std::thread reader([&] {
        uint8_t buffer[16];
        uint32_t received = 0;
        reading = true;
        const DWORD start = GetTickCount();
        port->Read(buffer, sizeof buffer, &received, 20000);
        took = GetTickCount() - start;
    });
    while (!reading) Sleep(1);
    Sleep(300);
    ASSERT_TRUE(KillSimulator());
    reader.join();
    std::printf("the waiting read returned %lu ms after it began\n", static_cast<unsigned long>(took.load()));
    EXPECT_LT(took.load(), 15000u);
    EXPECT_TRUE(port->LinkLost());
    uint8_t buffer[16];
    uint32_t received = 0;
    const uint8_t byte = 0x55;
    const DWORD start = GetTickCount();
    EXPECT_FALSE(port->Read(buffer, sizeof buffer, &received, 1000));
    EXPECT_FALSE(port->Write(&byte, 1));
    EXPECT_LT(GetTickCount() - start, 100u);
}

}  // namespace
}  // namespace qlq
