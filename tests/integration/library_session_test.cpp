// A session through the exported library against q4sim, as an application runs one: CAN with filters
// and loopback, an ISO 15765 multi-frame answer through a flow-control filter, periodic tester-present
// messages on the bus at their interval, and the configuration and battery IOCTLs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qlq432/j2534.h"
#include "support/library_fixture.h"
#include "support/q4sim_process.h"

namespace qlq {
namespace {

// The braces zero the whole struct, so status, time stamp and unused data start at 0. The bytes
// must fit in msg.Data. On CAN and ISO 15765 channels the first four are the identifier, high byte
// first: {0, 0, 0x07, 0xE8} is 0x7E8.
PASSTHRU_MSG Message(unsigned long protocol, const std::vector<uint8_t>& bytes, unsigned long txFlags = 0) {
    PASSTHRU_MSG msg{};
    msg.ProtocolID = protocol;
    msg.TxFlags = txFlags;
    msg.DataSize = bytes.size();
    std::memcpy(msg.Data, bytes.data(), bytes.size());
    return msg;
}

std::vector<uint8_t> Bytes(const PASSTHRU_MSG& msg) {
    return std::vector<uint8_t>(msg.Data, msg.Data + msg.DataSize);
}

class LibrarySession : public LibraryFixture {
  protected:
    void TearDown() override {
        if (deviceId_ != 0) {
            EXPECT_EQ(api().PassThruClose(deviceId_), STATUS_NOERROR);
        }
    }

    void Open(const std::vector<std::string>& simArgs = {}) {
        ASSERT_TRUE(sim_.Start(simArgs));
        ASSERT_EQ(OpenDevice(sim_.TcpDataPort(), &deviceId_), STATUS_NOERROR);
    }

    // EXPECT is used because an ASSERT can't return from a function with a result. After a failed
    // connect the caller gets whatever is in channel, which starts as 0.
    unsigned long Connect(unsigned long protocol) {
        unsigned long channel = 0;
        EXPECT_EQ(api().PassThruConnect(deviceId_, protocol, 0, 500000, &channel), STATUS_NOERROR);
        return channel;
    }

    // The mask compares all four identifier bytes, so one exact identifier matches and the data
    // behind it plays no part. Only the low 16 bits of the identifiers are used, enough for 11-bit
    // ones: 0x7E8 becomes 00 00 07 E8.
    void Filter(unsigned long channel, unsigned long type, unsigned long protocol, uint32_t id,
                uint32_t flowControlId = 0) {
        PASSTHRU_MSG mask = Message(protocol, {0xFF, 0xFF, 0xFF, 0xFF});
        PASSTHRU_MSG pattern = Message(protocol, {0, 0, uint8_t(id >> 8), uint8_t(id)});
        PASSTHRU_MSG flow = Message(protocol, {0, 0, uint8_t(flowControlId >> 8), uint8_t(flowControlId)});
        unsigned long filterId = 0;
        // J2534 has a flow-control message only for FLOW_CONTROL_FILTER, so other types pass null
        // and flowControlId has no effect.
        ASSERT_EQ(api().PassThruStartMsgFilter(channel, type, &mask, &pattern,
                                               type == FLOW_CONTROL_FILTER ? &flow : nullptr, &filterId),
                  STATUS_NOERROR);
    }

    // The list holds a pointer to the parameters, not a copy. Taking them by value gives it a
    // writable array that lives until the call returns.
    void SetConfig(unsigned long channel, std::vector<SCONFIG> params) {
        SCONFIG_LIST list{static_cast<unsigned long>(params.size()), params.data()};
        ASSERT_EQ(api().PassThruIoctl(channel, SET_CONFIG, &list, nullptr), STATUS_NOERROR);
    }

    // Everything the channel receives within `ms` milliseconds.
    std::vector<PASSTHRU_MSG> ReadFor(unsigned long channel, int ms) {
        std::vector<PASSTHRU_MSG> all;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // The loop uses the whole time even after messages have come, so late or surplus ones are
        // caught too. The last read can block for 50 ms past the end: a request for 300 ms may
        // take about 350.
        while (std::chrono::steady_clock::now() < end) {
            PASSTHRU_MSG msgs[16];
            // The count goes in as the room in msgs and comes back as the number read, so it is
            // set again for each call. A timeout may still deliver fewer than 16 messages, and
            // these are kept.
            unsigned long n = 16;
            const long status = api().PassThruReadMsgs(channel, msgs, &n, 50);
            EXPECT_TRUE(status == STATUS_NOERROR || status == ERR_TIMEOUT || status == ERR_BUFFER_EMPTY)
                << status;
            all.insert(all.end(), msgs, msgs + n);
        }
        return all;
    }

    Q4SimProcess sim_;
    unsigned long deviceId_ = 0;
};

// The written request comes back as a loopback echo, and the ECU's answer passes the filter.
TEST_F(LibrarySession, CanWriteComesBackByLoopbackAndTheEcuAnswersThroughTheFilter) {
    Open();
    const unsigned long channel = Connect(CAN);
    Filter(channel, PASS_FILTER, CAN, 0x7E8);
    // Loopback must be on before the write, or the request would not be echoed.
    SetConfig(channel, {{LOOPBACK, 1}});

    // After identifier 0x7DF come a length of 2, the request 01 0D and five fill bytes. Four
    // identifier bytes and eight data bytes make the 12 that the answer must have too.
    PASSTHRU_MSG request = Message(CAN, {0, 0, 0x07, 0xDF, 0x02, 0x01, 0x0D, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA});
    unsigned long count = 1;
    ASSERT_EQ(api().PassThruWriteMsgs(channel, &request, &count, 100), STATUS_NOERROR);
    EXPECT_EQ(count, 1u);

    const std::vector<PASSTHRU_MSG> received = ReadFor(channel, 300);
    // Exactly two messages are expected, the echo first. The echo has to arrive although its
    // identifier 0x7DF does not match the filter for 0x7E8.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(Bytes(received[0]), Bytes(request));
    EXPECT_TRUE(received[0].RxStatus & TX_MSG_TYPE);
    const std::vector<uint8_t> answer = Bytes(received[1]);
    ASSERT_EQ(answer.size(), 12u);
    // The answer's length 3 covers 41 0D and one value byte. 0x41 is the requested 0x01 plus 0x40.
    // The value itself is not compared.
    EXPECT_EQ(std::vector<uint8_t>(answer.begin(), answer.begin() + 7),
              (std::vector<uint8_t>{0, 0, 0x07, 0xE8, 0x03, 0x41, 0x0D}));
    EXPECT_FALSE(received[1].RxStatus & TX_MSG_TYPE);
}

TEST_F(LibrarySession, Iso15765VinArrivesAsOneMessageThroughTheFlowControlFilter) {
    Open();
    const unsigned long channel = Connect(ISO15765);
    Filter(channel, FLOW_CONTROL_FILTER, ISO15765, 0x7E8, 0x7E0);
    PASSTHRU_MSG request = Message(ISO15765, {0, 0, 0x07, 0xE0, 0x09, 0x02}, ISO15765_FRAME_PAD);
    unsigned long count = 1;
    ASSERT_EQ(api().PassThruWriteMsgs(channel, &request, &count, 500), STATUS_NOERROR);

    std::string vin;
    for (const PASSTHRU_MSG& msg : ReadFor(channel, 500)) {
        const std::vector<uint8_t> data = Bytes(msg);
        if ((msg.RxStatus & (TX_MSG_TYPE | START_OF_MESSAGE | TX_INDICATION)) == 0 && data.size() > 7 &&
            data[4] == 0x49 && data[5] == 0x02) {
            EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 4),
                      (std::vector<uint8_t>{0, 0, 0x07, 0xE8}));
            vin.assign(data.begin() + 7, data.end());
        }
    }
    EXPECT_EQ(vin, "1L4SM4E28TA012345");
}

// Tester present without a response (3E 80) is seen by a CAN channel listening on the same bus; with a
// response (3E 00) the ECU's answers show that each one reached it. Both must keep their interval.
TEST_F(LibrarySession, PeriodicTesterPresentReachesTheBusAndTheEcuAtItsInterval) {
    Open();
    const unsigned long iso = Connect(ISO15765);
    Filter(iso, FLOW_CONTROL_FILTER, ISO15765, 0x7E8, 0x7E0);
    const unsigned long monitor = Connect(CAN);
    Filter(monitor, PASS_FILTER, CAN, 0x7E0);

    constexpr unsigned long kIntervalMs = 100;
    // Both messages run at the same time on one channel. Their ids are not kept because
    // CLEAR_PERIODIC_MSGS stops them together.
    for (uint8_t subFunction : {0x80, 0x00}) {
        PASSTHRU_MSG present = Message(ISO15765, {0, 0, 0x07, 0xE0, 0x3E, subFunction}, ISO15765_FRAME_PAD);
        unsigned long periodicId = 0;
        ASSERT_EQ(api().PassThruStartPeriodicMsg(iso, &present, &periodicId, kIntervalMs), STATUS_NOERROR);
    }
    // In 1050 ms an interval of 100 ms gives 10 or 11 frames of each kind, hence the limits of 8
    // and 12 below. The ECU's answers wait in the other channel's queue meanwhile, and the next
    // read collects them.
    const std::vector<PASSTHRU_MSG> onBus = ReadFor(monitor, 1050);
    const std::vector<PASSTHRU_MSG> answers = ReadFor(iso, 50);
    ASSERT_EQ(api().PassThruIoctl(iso, CLEAR_PERIODIC_MSGS, nullptr, nullptr), STATUS_NOERROR);

    // Device time stamps of the frames whose first bytes after the identifier are `prefix`.
    const auto stamps = [](const std::vector<PASSTHRU_MSG>& msgs, const std::vector<uint8_t>& prefix) {
        std::vector<unsigned long> at;
        for (const PASSTHRU_MSG& msg : msgs) {
            const std::vector<uint8_t> data = Bytes(msg);
            // The size is checked first so that the comparison can't run past the end of a short
            // message.
            if (data.size() >= 4 + prefix.size() &&
                std::equal(prefix.begin(), prefix.end(), data.begin() + 4) &&
                (msg.RxStatus & (TX_MSG_TYPE | TX_INDICATION)) == 0)
                at.push_back(msg.Timestamp);
        }
        return at;
    };
    struct Seen {
        const char* what;
        std::vector<unsigned long> at;
    };
    // The raw CAN frames still carry their length byte 02, so it is part of the prefix. The ISO
    // 15765 channel delivers the payload without it, and the answers start with 7E.
    const Seen seen[] = {{"3E 80 on the bus", stamps(onBus, {0x02, 0x3E, 0x80})},
                         {"3E 00 on the bus", stamps(onBus, {0x02, 0x3E, 0x00})},
                         {"ECU answers 7E 00", stamps(answers, {0x7E, 0x00})}};
    for (const Seen& s : seen) {
        SCOPED_TRACE(s.what);
        EXPECT_GE(s.at.size(), 8u);
        EXPECT_LE(s.at.size(), 12u);
        // The mean interval is the device's schedule; a single gap may move with a loaded machine's
        // scheduling, but never by half an interval.
        if (s.at.size() >= 2) {
            // Time stamps are in microseconds, and n stamps enclose n - 1 gaps. Eleven stamps over
            // 1,000,000 µs give 1000 ms / 10 = 100 ms. The guard is needed because a failed EXPECT
            // above does not end the test.
            const double meanMs = double(s.at.back() - s.at.front()) / 1000.0 / double(s.at.size() - 1);
            EXPECT_NEAR(meanMs, double(kIntervalMs), 10.0);
        }
        for (size_t i = 1; i < s.at.size(); ++i) {
            const long gapMs = long(s.at[i] - s.at[i - 1]) / 1000;
            EXPECT_NEAR(gapMs, long(kIntervalMs), 50) << "between message " << i - 1 << " and " << i;
        }
    }
}

TEST_F(LibrarySession, SetConfigValuesComeBackFromGetConfig) {
    Open();
    const unsigned long channel = Connect(ISO15765);
    SetConfig(channel, {{LOOPBACK, 1}, {ISO15765_BS, 8}, {ISO15765_STMIN, 5}});

    // The zeros are placeholders that GET_CONFIG must overwrite. DATA_RATE was not set through
    // SetConfig: its 500000 comes from Connect.
    std::vector<SCONFIG> params = {{DATA_RATE, 0}, {LOOPBACK, 0}, {ISO15765_BS, 0}, {ISO15765_STMIN, 0}};
    SCONFIG_LIST list{static_cast<unsigned long>(params.size()), params.data()};
    ASSERT_EQ(api().PassThruIoctl(channel, GET_CONFIG, &list, nullptr), STATUS_NOERROR);
    EXPECT_EQ(params[0].Value, 500000u);
    EXPECT_EQ(params[1].Value, 1u);
    EXPECT_EQ(params[2].Value, 8u);
    EXPECT_EQ(params[3].Value, 5u);
}

// A count of 0x80000000 or more is a negative count: nothing is written, nothing is allocated for it,
// and the call reports no message written.
TEST_F(LibrarySession, NegativeWriteCountsWriteNothing) {
    Open();
    const unsigned long channel = Connect(CAN);
    PASSTHRU_MSG msg = Message(CAN, {0, 0, 7, 0xE0, 1, 2});
    for (unsigned long count : {0x80000000ul, 0xFFFFFFFFul}) {
        SCOPED_TRACE(count);
        unsigned long numMsgs = count;
        EXPECT_EQ(api().PassThruWriteMsgs(channel, &msg, &numMsgs, 0), STATUS_NOERROR);
        EXPECT_EQ(numMsgs, 0u);
        numMsgs = count;
        EXPECT_EQ(api().OVJ2534_PassThruWriteMsgsEx(channel, &msg, &numMsgs, 100, 0), STATUS_NOERROR);
        EXPECT_EQ(numMsgs, 0u);
    }
#if defined(__LP64__)
    // A message field that the library's 32-bit values cannot carry is refused, not cut short.
    msg.DataSize = 0x100000006ul;
    unsigned long numMsgs = 1;
    EXPECT_EQ(api().PassThruWriteMsgs(channel, &msg, &numMsgs, 0), ERR_INVALID_MSG);
#endif
}

// A message too big for its record refuses the whole write before anything reaches the bus, also when
// it is the last of more messages than one request carries: no loopback echo of any comes back.
TEST_F(LibrarySession, AMessageTooBigLastInTheArraySendsNothing) {
    Open();
    const unsigned long channel = Connect(CAN);
    SetConfig(channel, {{LOOPBACK, 1}});
    std::vector<PASSTHRU_MSG> msgs(400, Message(CAN, {0, 0, 0x07, 0xDF, 0x02, 0x01, 0x0D, 0, 0, 0, 0, 0}));
    msgs.back().DataSize = 4129;
    unsigned long count = static_cast<unsigned long>(msgs.size());
    EXPECT_EQ(api().PassThruWriteMsgs(channel, msgs.data(), &count, 0), ERR_FAILED);
    EXPECT_EQ(count, 0u);
    // The same channel echoes a good message: the silence above is the refusal's.
    count = 1;
    ASSERT_EQ(api().PassThruWriteMsgs(channel, msgs.data(), &count, 100), STATUS_NOERROR);
    EXPECT_EQ(ReadFor(channel, 300).size(), 1u);
}

// A read hands back no more than one device response carries, so a huge count on a channel that is
// open reads as any other count does (no records are set aside for messages that cannot come).
TEST_F(LibrarySession, HugeReadCountsReadLikeAnyOther) {
    Open();
    const unsigned long channel = Connect(CAN);
    Filter(channel, PASS_FILTER, CAN, 0x7E8);
    SetConfig(channel, {{LOOPBACK, 1}});
    PASSTHRU_MSG request = Message(CAN, {0, 0, 0x07, 0xDF, 0x02, 0x01, 0x0D, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA});
    for (unsigned long huge : {0x7FFFFFFFul, 0xFFFFFFFFul}) {
        SCOPED_TRACE(huge);
        unsigned long count = 1;
        ASSERT_EQ(api().PassThruWriteMsgs(channel, &request, &count, 100), STATUS_NOERROR);
        std::vector<PASSTHRU_MSG> received(2);
        count = huge;
        const long status = api().PassThruReadMsgs(channel, received.data(), &count, 300);
        EXPECT_TRUE(status == STATUS_NOERROR || status == ERR_TIMEOUT) << status;
        ASSERT_GE(count, 1u);
        ASSERT_LE(count, 2u);
        EXPECT_EQ(Bytes(received[0]), Bytes(request));
        // What the first read left behind.
        count = 2;
        api().PassThruReadMsgs(channel, received.data(), &count, 100);
    }
}

TEST_F(LibrarySession, ReadVBattGivesTheSimulatedBatteryVoltage) {
    // The simulator's argument and the IOCTL's result are both in millivolts, so they compare
    // directly. The voltage is asked of the device, which is why no channel is connected.
    Open({"--vbatt", "13750"});
    unsigned long millivolts = 0;
    ASSERT_EQ(api().PassThruIoctl(deviceId_, READ_VBATT, nullptr, &millivolts), STATUS_NOERROR);
    EXPECT_EQ(millivolts, 13750u);
}

}  // namespace
}  // namespace qlq
