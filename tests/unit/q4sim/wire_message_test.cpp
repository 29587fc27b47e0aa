// The device's flattened-message codec: every type the host sends, every type the device sends.
#include <gtest/gtest.h>

#include "sim_host.h"

namespace qlq::sim::test {
namespace {

TEST(SimWireMessage, HostTransmitTypesDecode) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t protocol;
        uint32_t txFlags;
    };
    const Case cases[] = {
        {{0x03, 0x05, 0x00, 0x02, 0x01, 0x02}, 5, 0},
        {{0x07, 0x11, 0x00, 0x00, 0x00, 0x05, 0x02, 0x01, 0x02}, 5, 0},
        {{0x05, 0x00, 0x06, 0x00, 0x40, 0x00, 0x02, 0x01, 0x02}, 6, 0x40},
        {{0x01, 0, 0, 0, 6, 0, 0, 0, 0x40, 0, 0, 0, 2, 0x01, 0x02}, 6, 0x40},
        {{0x07, 0x01, 0x04, 0x10, 0x00, 0x06, 0x00, 0x40, 0x00, 0x00, 0x02, 0x01, 0x02},
         6,
         0x40},  // W3 DataSize
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.bytes[0]));
        SimMsg m;
        size_t pos = 0;
        ASSERT_EQ(DecodeWireMessage(c.bytes.data(), c.bytes.size(), pos, m), WireDecode::kOk);
        EXPECT_EQ(pos, c.bytes.size());
        EXPECT_EQ(m.ProtocolID, c.protocol);
        EXPECT_EQ(m.TxFlags, c.txFlags);
        EXPECT_EQ(m.data, (std::vector<uint8_t>{0x01, 0x02}));
        if (c.bytes[0] != 7) {
            EXPECT_EQ(m.ExtraDataIndex, 2u);  // the transmit types carry none
        }
    }
}

TEST(SimWireMessage, BadTypesSizesAndTruncation) {
    const std::vector<uint8_t> type8{0x08, 0, 0, 0};
    SimMsg m;
    size_t pos = 0;
    EXPECT_EQ(DecodeWireMessage(type8.data(), type8.size(), pos, m), WireDecode::kUnsupportedType);
    std::vector<uint8_t> big{0x01};
    AppendBE32(big, 5);
    AppendBE32(big, 0);
    AppendBE32(big, 4129);
    // The body is really present, so the refusal comes from the size and not from missing bytes.
    // 4,129 is one more than a J2534 message can hold.
    big.resize(big.size() + 4129);
    // pos is passed by reference and shared by the calls, so it is reset before each one.
    pos = 0;
    EXPECT_EQ(DecodeWireMessage(big.data(), big.size(), pos, m), WireDecode::kTooLarge);
    // The size field says three bytes, but only one follows.
    const std::vector<uint8_t> shortData{0x03, 0x05, 0x00, 0x03, 0x01};
    pos = 0;
    EXPECT_EQ(DecodeWireMessage(shortData.data(), shortData.size(), pos, m), WireDecode::kTruncated);
    // A truncated message leaves pos where it was.
    EXPECT_EQ(pos, 0u);
    // The input ends before any field begins.
    const std::vector<uint8_t> masksOnly{0x07, 0xFF, 0x00};
    pos = 0;
    EXPECT_EQ(DecodeWireMessage(masksOnly.data(), masksOnly.size(), pos, m), WireDecode::kTruncated);
}

TEST(SimWireMessage, DeviceTypesRoundTripAndNarrowTypesWiden) {
    SimMsg m;
    m.ProtocolID = ISO15765;
    m.RxStatus = START_OF_MESSAGE;
    m.Timestamp = 0x00123456;
    m.data = {0, 0, 7, 0xE8, 0x62};
    m.ExtraDataIndex = 5;
    for (uint8_t type : {0, 2, 4, 6, 7}) {
        SCOPED_TRACE(int(type));
        std::vector<uint8_t> out;
        EncodeWireMessage(m, type, out);
        // The timestamp needs three bytes, so types 4 and 6 go out as type 2.
        EXPECT_EQ(out[0], type == 4 || type == 6 ? 2 : type);
        SimMsg back;
        size_t pos = 0;
        ASSERT_EQ(DecodeWireMessage(out.data(), out.size(), pos, back), WireDecode::kOk);
        EXPECT_EQ(back.RxStatus, m.RxStatus);
        EXPECT_EQ(back.Timestamp, m.Timestamp);
        EXPECT_EQ(back.ExtraDataIndex, m.ExtraDataIndex);
        EXPECT_EQ(back.data, m.data);
    }
    m.Timestamp = 0x12;
    std::vector<uint8_t> narrow;
    EncodeWireMessage(m, 4, narrow);
    EXPECT_EQ(narrow, (std::vector<uint8_t>{0x04, 0x06, 0x02, 0x12, 0x05, 0x05, 0, 0, 7, 0xE8, 0x62}));
}

// What a reader gets back in every response form the options allow.
TEST(SimWireMessage, ReadResponsesInEveryFormAndFlattenType) {
    for (uint32_t revision : {2u, 3u}) {
        for (uint32_t responseType : {0u, 1u}) {
            for (uint32_t flatten : {0u, 2u, 4u, 6u, 7u}) {
                SCOPED_TRACE(testing::Message() << "revision " << revision << " response type "
                                                << responseType << " flatten " << flatten);
                DeviceOptions o;
                o.revision = revision;
                o.readMsgsResponseType = responseType;
                o.outputFlattenType = flatten;
                SimHost host(o);
                host.Open();
                const uint32_t ch = host.Connect(CAN, 0, 500000);
                ASSERT_EQ(host.SetConfig(ch, LOOPBACK, 1), 0u);
                ASSERT_EQ(
                    host.Write(ch, {Msg(CAN, Concat(CanId(0x55), {1})), Msg(CAN, Concat(CanId(0x56), {2}))},
                               100, 1)
                        .first,
                    0u);
                ReadResult r = host.Read(ch, 5, 0);
                EXPECT_EQ(r.status, 0u);
                ASSERT_EQ(r.msgs.size(), 2u);
                EXPECT_EQ(r.msgs[1].data, Concat(CanId(0x56), {2}));
                EXPECT_EQ(r.msgs[1].RxStatus, uint32_t(TX_MSG_TYPE));
                EXPECT_GT(r.msgs[1].Timestamp, r.msgs[0].Timestamp);
            }
        }
    }
}

TEST(SimWireMessage, SegmentedWriteNeedsFlowControlAndTimesOutWithoutAReceiver) {
    SimHost host;
    host.Open();
    const uint32_t ch = host.Connect(ISO15765, 0, 500000);
    const SimMsg longMsg = Msg(ISO15765, Concat(CanId(0x7E2), std::vector<uint8_t>(20, 0x11)));
    EXPECT_EQ(host.Write(ch, {longMsg}, 0, 0).first, uint32_t(ERR_NO_FLOW_CONTROL));
    const SimMsg fc = Msg(ISO15765, CanId(0x7E2));
    ASSERT_EQ(host.StartFilter(ch, FLOW_CONTROL_FILTER, Msg(ISO15765, CanId(0xFFFFFFFF)),
                               Msg(ISO15765, CanId(0x7EA)), &fc),
              0u);
    // No node answers the first frame with flow control: the transfer fails after N_Bs.
    auto [status, written] = host.Write(ch, {longMsg}, 2000, 1, 3000);
    EXPECT_EQ(status, uint32_t(ERR_TIMEOUT));
    EXPECT_EQ(written, 0u);
}

}  // namespace
}  // namespace qlq::sim::test
