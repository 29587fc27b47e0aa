// The library of 32-bit integers called through the converting functions of the tools' loader, at
// the edges of the record arrays: counts of 0, negative counts and counts far above the array. Each
// call must answer what the same call answers on the native library, never a refusal or a crash that
// only the conversion brings.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/passthru_library.h"
#include "qlq432/j2534.h"
#include "support/q4sim_process.h"

#if defined(QLQ432U32_LIBRARY_PATH) && defined(__LP64__)
namespace qlq {
namespace {

PASSTHRU_MSG CanMessage() {
    const uint8_t bytes[] = {0, 0, 0x07, 0xDF, 0x02, 0x01, 0x0D, 0, 0, 0, 0, 0};
    PASSTHRU_MSG msg{};
    msg.ProtocolID = CAN;
    msg.DataSize = sizeof bytes;
    std::memcpy(msg.Data, bytes, sizeof bytes);
    return msg;
}

// One library with a CAN channel on a simulator of its own.
struct Session {
    std::unique_ptr<PassThruLibrary> library;
    Q4SimProcess sim;
    unsigned long device = 0;
    unsigned long channel = 0;

    ::testing::AssertionResult Start(const char* path, PassThruIntegers integers) {
        std::string error;
        library = PassThruLibrary::Load(path, &error, integers);
        if (!library)
            return ::testing::AssertionFailure() << error;
        const ::testing::AssertionResult started = sim.Start();
        if (!started)
            return started;
        const std::string port = sim.TcpDataPort();
        if (api().PassThruOpen(const_cast<char*>(port.c_str()), &device) != STATUS_NOERROR ||
            api().PassThruConnect(device, CAN, 0, 500000, &channel) != STATUS_NOERROR)
            return ::testing::AssertionFailure() << "no CAN channel on " << port;
        return ::testing::AssertionSuccess();
    }
    ~Session() {
        if (device != 0)
            api().PassThruClose(device);
    }
    const PassThruFunctions& api() const { return library->api(); }
};

// What one call answered: its status and the count it handed back.
struct Answer {
    long status;
    unsigned long count;
    bool operator==(const Answer& other) const { return status == other.status && count == other.count; }
};

std::ostream& operator<<(std::ostream& out, const Answer& a) {
    return out << "status " << a.status << " count " << a.count;
}

class Int32Library : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(native_.Start(QLQ432_LIBRARY_PATH, PassThruIntegers::kNative));
        ASSERT_TRUE(converted_.Start(QLQ432U32_LIBRARY_PATH, PassThruIntegers::kInt32));
    }

    Session native_;
    Session converted_;
};

TEST_F(Int32Library, WritesAndReadsAtTheCountEdgesAnswerAsTheNativeLibrary) {
    const struct {
        const char* name;
        bool write;
        unsigned long count;
    } cases[] = {
        {"write of none", true, 0},
        {"write of a negative count", true, 0x80000000ul},
        {"write of -1", true, 0xFFFFFFFFul},
        {"read of none", false, 0},
        {"read of a negative count", false, 0x80000000ul},
        {"read far above the array", false, 0x7FFFFFFFul},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto call = [&](Session& s) {
            std::vector<PASSTHRU_MSG> records(2, CanMessage());
            unsigned long count = c.count;
            const long status = c.write ? s.api().PassThruWriteMsgs(s.channel, records.data(), &count, 0)
                                        : s.api().PassThruReadMsgs(s.channel, records.data(), &count, 0);
            return Answer{status, count};
        };
        const Answer expected = call(native_);
        EXPECT_EQ(call(converted_), expected);
        if (c.write) {
            EXPECT_EQ(expected, (Answer{STATUS_NOERROR, 0}));  // nothing to write, nothing written
        }
    }

    // A count far above the array reads what there is: the loopback echo of one message.
    SCONFIG loopback = {LOOPBACK, 1};
    SCONFIG_LIST list = {1, &loopback};
    ASSERT_EQ(converted_.api().PassThruIoctl(converted_.channel, SET_CONFIG, &list, nullptr), STATUS_NOERROR);
    PASSTHRU_MSG sent = CanMessage();
    unsigned long count = 1;
    ASSERT_EQ(converted_.api().PassThruWriteMsgs(converted_.channel, &sent, &count, 100), STATUS_NOERROR);
    std::vector<PASSTHRU_MSG> received(2);
    count = 0x7FFFFFFFul;
    const long status = converted_.api().PassThruReadMsgs(converted_.channel, received.data(), &count, 300);
    EXPECT_TRUE(status == STATUS_NOERROR || status == ERR_TIMEOUT) << status;
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(received[0].DataSize, sent.DataSize);
    EXPECT_EQ(std::memcmp(received[0].Data, sent.Data, sent.DataSize), 0);
}

}  // namespace
}  // namespace qlq
#endif
