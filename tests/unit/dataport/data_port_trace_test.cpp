#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dataport/data_port.h"
#include "dataport/data_port_log.h"
#include "log_capture.h"
#include "support/sink_switching.h"

namespace qlq {
namespace {

// A port that hands out a preset input once and accepts or refuses writes.
class ScriptedPort : public PDataPort {
  public:
    explicit ScriptedPort(uint32_t flags = 0) : PDataPort(flags) {}
    int32_t GetPortType() const override { return DATAPORT_TYPE_TCP; }
    std::string GetPortName() const override { return "TCP"; }
    std::string& GetIdentifier(std::string& identifier) const override { return identifier = "tcp://x:1"; }
    bool ReadByte(uint8_t*, uint32_t) override { return false; }
    bool WriteByte(uint8_t) override { return false; }
    // The input is handed out in a single call: with 32 bytes preset and a capacity of 10, the
    // caller gets 10 and the rest is discarded. With no input the call fails and leaves buffer and
    // received untouched.
    bool Read(uint8_t* buffer, uint32_t capacity, uint32_t* received, uint32_t) override {
        if (input.empty())
            return false;
        *received = static_cast<uint32_t>(std::min<size_t>(capacity, input.size()));
        std::memcpy(buffer, input.data(), *received);
        input.clear();
        return true;
    }
    bool Write(const uint8_t*, uint32_t) override { return acceptWrites; }
    bool Flush() override {
        ++flushes;
        return true;
    }
    void ClosePort() override {}

    std::vector<uint8_t> input;
    bool acceptWrites = true;
    int flushes = 0;
};

// The bytes count up from 'A', so 32 of them run from 0x41 to 0x60 and are all printable.
std::vector<uint8_t> Bytes(uint32_t count) {
    std::vector<uint8_t> bytes(count);
    for (uint32_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(0x41 + i);
    return bytes;
}

using DataPortTrace = DataPortLogTest;

TEST_F(DataPortTrace, ShortBufferIsOneLineWithHexAndCharacters) {
    ScriptedPort port;
    const uint8_t bytes[] = {0x01, 0x41, 0x7F, 0x80, 0x20};
    ASSERT_TRUE(port.WriteAndTrace(bytes, sizeof(bytes)));
    ASSERT_EQ(lines_.size(), 1u);
    // 0x01 and 0x80 show as dots, but 0x7F is put out as it is. The C++ escape \x7F ends there
    // only because the next character, '.', is not a hex digit.
    EXPECT_EQ(lines_[0], "TCP: SENT: BUF: 0x01 0x41 0x7F 0x80 0x20 [.A\x7F. ] 5 bytes total");
}

TEST_F(DataPortTrace, ThirtyTwoBytesStayOnOneLine) {
    ScriptedPort port;
    // 32 is the last length that stays on one line; the next test uses 33 and gets rows.
    port.input = Bytes(32);
    uint8_t buffer[64];
    uint32_t received = 0;
    ASSERT_TRUE(port.ReadAndTrace(buffer, sizeof(buffer), &received, 0));
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0].rfind("TCP: RECV: BUF: 0x41 0x42", 0), 0u);
    EXPECT_NE(lines_[0].find("[ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`] 32 bytes total"), std::string::npos);
}

TEST_F(DataPortTrace, LongBufferIsDumpedInRowsOfSixteen) {
    ScriptedPort port;
    // 33 bytes make two full rows and a third with a single byte, whose missing cells are filled
    // with blanks to keep the columns in line. The row offsets are hexadecimal, so 0020 is byte
    // 32. That byte is set to zero so that the short row also shows a dot.
    std::vector<uint8_t> bytes = Bytes(33);
    bytes[32] = 0x00;
    ASSERT_TRUE(port.WriteAndTrace(bytes.data(), 33));
    const std::vector<std::string> expected = {
        "TCP: SENT: BUF:",
        "TCP: 0000:\t41 42 43 44 45 46 47 48-49 4A 4B 4C 4D 4E 4F 50\t[ABCDEFGH-IJKLMNOP]",
        "TCP: 0010:\t51 52 53 54 55 56 57 58-59 5A 5B 5C 5D 5E 5F 60\t[QRSTUVWX-YZ[\\]^_`]",
        "TCP: 0020:\t00                     -                       \t[.       -        ]",
        "TCP:\t\t33 bytes total",
    };
    EXPECT_EQ(lines_, expected);
}

TEST_F(DataPortTrace, FailedTransfersAreNotDumped) {
    ScriptedPort port;
    port.acceptWrites = false;
    const uint8_t byte = 1;
    uint32_t received = 0;
    EXPECT_FALSE(port.WriteAndTrace(&byte, 1));
    // The port has no input, so Read refuses before it uses the buffer, and a null pointer is
    // enough here.
    EXPECT_FALSE(port.ReadAndTrace(nullptr, 1, &received, 0));
    EXPECT_TRUE(lines_.empty());
}

TEST_F(DataPortTrace, FlushIsAnnouncedThenDone) {
    ScriptedPort port;
    EXPECT_TRUE(port.FlushAndTrace());
    EXPECT_EQ(port.flushes, 1);
    EXPECT_EQ(lines_, std::vector<std::string>{"TCP: Flushing data port..."});
}

TEST_F(DataPortTrace, NoAsyncFlagIsWarnedAboutAtConstruction) {
    ScriptedPort plain(0);
    EXPECT_TRUE(lines_.empty());
    // The warning comes from the PDataPort constructor, as ScriptedPort only passes the flags on.
    // It carries no port name: while a base constructor runs, virtual calls do not reach the
    // derived class.
    ScriptedPort noAsync(DATAPORT_NO_ASYNC_IO);
    EXPECT_EQ(noAsync.GetFlags(), DATAPORT_NO_ASYNC_IO);
    EXPECT_EQ(lines_, std::vector<std::string>{"WARNING: Asynchronous data port I/O has been disabled!"});
}

// A plain TEST, so no fixture installs a log sink. The 40 bytes would be dumped in rows if the log
// were on; here only the transfer itself is checked, up to the last byte.
TEST(DataPortTraceOff, WithoutSinkTheWrappersOnlyTransfer) {
    SetDataPortLogCallback(nullptr, nullptr);
    EXPECT_FALSE(GetDataPortLog().Enabled());
    ScriptedPort port;
    port.input = Bytes(40);
    uint8_t buffer[64];
    uint32_t received = 0;
    ASSERT_TRUE(port.ReadAndTrace(buffer, sizeof(buffer), &received, 0));
    EXPECT_EQ(received, 40u);
    EXPECT_EQ(buffer[39], 0x41 + 39);
    EXPECT_TRUE(port.WriteAndTrace(buffer, received));
    EXPECT_TRUE(port.FlushAndTrace());
    EXPECT_EQ(port.flushes, 1);
}

// Another device's open or close switches the data port log while this port dumps its traffic: every
// line reaches the callback with the context it was installed with.
TEST(DataPortTraceSwitching, ALineNeverGetsTheCallbackWithoutItsContext) {
    testing::SinkLines sink;
    const uint8_t bytes[4] = {1, 2, 3, 4};
    const long torn = testing::TornLinesWhileSwitching(
        [&](bool on) {
            SetDataPortLogCallback(on ? &testing::SinkLines::Count : nullptr, on ? &sink : nullptr);
        },
        [&] { DumpDataPortBuffer("TCP", "RECV", bytes, sizeof bytes); });
    EXPECT_EQ(torn, 0);
    EXPECT_GT(sink.lines.load(), 0);
}

}  // namespace
}  // namespace qlq
