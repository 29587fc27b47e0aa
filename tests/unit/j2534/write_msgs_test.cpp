/*
 * Runs PassThruWriteMsgs against a scripted peer and checks how one call is cut into requests, how
 * the time-out and flags travel in them, and what the count reports afterwards. Each scripted pair
 * gives the request bytes expected and the answer sent back. The count goes in as the number of
 * messages offered and comes back as the number the device took. Expectations must be queued
 * before the call, and ExpectScriptDone() closes the tests that script any.
 */
#include "j2534_rig.h"

namespace qlq::testing {
namespace {

// A message whose type-7 form is 300 bytes: 07 01 10 00 00, ProtocolID 05, DataSize 01 24, 292 bytes.
PassThruMsg Message300(uint8_t fill) {
    return Message(CAN, Bytes(292, fill));
}

// Must stay byte for byte the wire form of Message300(fill): the size field 0x0124 is 256 + 36 =
// 292, and the 8 bytes in front bring the form to 300.
Bytes Form300(uint8_t fill) {
    return Concat({{0x07, 0x01, 0x10, 0x00, 0x00, 0x05, 0x01, 0x24}, Bytes(292, fill)});
}

// Four words of 4 bytes come first, so a request is 16 bytes plus its forms back to back. The size
// arithmetic in the splitting test depends on those 16 bytes.
Bytes WriteRequest(uint32_t count, uint32_t timeout, uint32_t flags, const std::vector<Bytes>& forms) {
    Bytes out = Concat({BE32(kChannel), BE32(count), BE32(timeout), BE32(flags)});
    for (const Bytes& f : forms) out.insert(out.end(), f.begin(), f.end());
    return out;
}

// Twenty messages make 6000 bytes of forms, more than one request can carry, so a call with all of
// them needs two requests: 16 messages, then 4.
class WriteMsgs : public J2534Test {
  protected:
    void SetUp() override {
        Ready();
        // The fill byte equals the index, so a message that is skipped, repeated or out of order
        // changes the expected bytes.
        for (uint8_t i = 0; i < 20; ++i) {
            msgs.push_back(Message300(i));
            forms.push_back(Form300(i));
        }
    }
    // There is no range check: first + count must not exceed the 20 forms that SetUp() built.
    std::vector<Bytes> Forms(size_t first, size_t count) const {
        return std::vector<Bytes>(forms.begin() + first, forms.begin() + first + count);
    }
    Bytes Answer(uint32_t status, uint32_t written) { return StatusData(status, BE32(written)); }

    std::vector<PassThruMsg> msgs;
    std::vector<Bytes> forms;
};

TEST_F(WriteMsgs, SplitsIntoRequestsOfAtMost5020BytesAndWaitsOnlyInTheLast) {
    // The first answer takes 300 ms, so the second request gets what is left of the 1000 ms.
    rig.peer->expectCommand(kCmdPassThruWriteMsgs, WriteRequest(16, 1000, 0x2, Forms(0, 16)))
        .respond(Answer(0, 16), 300);
    // Flag 0x2 goes with the first request of a waiting call and 0x1 with the one that carries the
    // last message. A single request that is both has 0x3, as in
    // AWaitingRequestSendsWhatTheDeviceLeftAgain.
    rig.peer->expectCommand(kCmdPassThruWriteMsgs, WriteRequest(4, 700, 0x1, Forms(16, 4)))
        .respond(Answer(0, 4));
    uint32_t count = 20;
    EXPECT_EQ(STATUS_NOERROR, PassThruWriteMsgs(*rig.device, kChannel, msgs.data(), &count, 1000));
    EXPECT_EQ(20u, count);
    // 16 + 16 * 300 = 4816 bytes fit, while 17 messages would need 5116.
    EXPECT_EQ(16u + 16u * 300u, rig.Written()[0].Data.size());  // a 17th would pass 5020
    EXPECT_TRUE(
        rig.HasLine("PassThruWriteMsgs_Worker() Removing WAIT_FOR_TX_COMPLETION flag due to low "
                    "MessageCountInBuffer."));
    ExpectScriptDone();
}

TEST_F(WriteMsgs, WithoutTimeoutNoRequestWaits) {
    rig.peer->expectCommand(kCmdPassThruWriteMsgs, WriteRequest(2, 0, 0, Forms(0, 2))).respond(Answer(0, 2));
    uint32_t count = 2;
    EXPECT_EQ(STATUS_NOERROR, PassThruWriteMsgs(*rig.device, kChannel, msgs.data(), &count, 0));
    EXPECT_EQ(2u, count);
    ExpectScriptDone();
}

// With no time-out a short count is not retried: 10 of the 16 were taken, so the remaining 6 and
// the 4 of the second request stay unsent. The call still succeeds, and only the count tells the
// caller.
TEST_F(WriteMsgs, APartialWriteWithoutWaitingEndsTheCall) {
    rig.peer->expectCommand(kCmdPassThruWriteMsgs).respond(Answer(0, 10));
    uint32_t count = 20;
    EXPECT_EQ(STATUS_NOERROR, PassThruWriteMsgs(*rig.device, kChannel, msgs.data(), &count, 0));
    EXPECT_EQ(10u, count);
    EXPECT_EQ(1u, Sent());
    EXPECT_TRUE(
        rig.HasLine("PassThruWriteMsgs_Worker() Only wrote 10 messages when we sent down 16 messages! "
                    "Returning FALSE..."));
    ExpectScriptDone();
}

// A device that claims more messages than a request carried is counted for those it got, never for
// the ones still waiting to be sent.
TEST_F(WriteMsgs, ADeviceCountAboveTheRequestCountsOnlyTheMessagesSent) {
    struct Case {
        uint32_t timeout;
        uint32_t flags;
    };
    // The claimed 20 equals the caller's whole batch, so believing it would report four messages
    // that never left the host. Both the plain and the waiting path must cap the count at 16 and
    // send no second request.
    for (const Case& c : {Case{0, 0x0}, Case{100, 0x2}}) {
        SCOPED_TRACE(c.timeout);
        rig.peer->expectCommand(kCmdPassThruWriteMsgs, WriteRequest(16, c.timeout, c.flags, Forms(0, 16)))
            .respond(Answer(0, 20));
        uint32_t count = 20;
        EXPECT_EQ(STATUS_NOERROR, PassThruWriteMsgs(*rig.device, kChannel, msgs.data(), &count, c.timeout));
        EXPECT_EQ(16u, count);
        ExpectScriptDone();
    }
}

// An error status does not discard progress: 16 from the first request plus 3 from the failing one
// give 19.
TEST_F(WriteMsgs, ADeviceStatusCountsEveryMessageWritten) {
    rig.peer->expectCommand(kCmdPassThruWriteMsgs).respond(Answer(0, 16));
    rig.peer->expectCommand(kCmdPassThruWriteMsgs).respond(Answer(ERR_TIMEOUT, 3));
    uint32_t count = 20;
    EXPECT_EQ(uint32_t(ERR_TIMEOUT), PassThruWriteMsgs(*rig.device, kChannel, msgs.data(), &count, 100));
    EXPECT_EQ(19u, count);
    EXPECT_EQ("Device returned error 9.", Text());
    ExpectScriptDone();
}

// The device took one of three, so the next request starts at form 1 with two messages and no
// longer has 0x2. The time-out is still 100 because the scripted answers add no delay.
TEST_F(WriteMsgs, AWaitingRequestSendsWhatTheDeviceLeftAgain) {
    rig.peer->expectCommand(kCmdPassThruWriteMsgs, WriteRequest(3, 100, 0x3, Forms(0, 3)))
        .respond(Answer(0, 1));
    rig.peer->expectCommand(kCmdPassThruWriteMsgs, WriteRequest(2, 100, 0x1, Forms(1, 2)))
        .respond(Answer(0, 2));
    uint32_t count = 3;
    EXPECT_EQ(STATUS_NOERROR, PassThruWriteMsgs(*rig.device, kChannel, msgs.data(), &count, 100));
    EXPECT_EQ(3u, count);
    ExpectScriptDone();
}

// Progress of at least one message is what permits another request. Without this stop a device
// that keeps answering 0 would be asked again and again.
TEST_F(WriteMsgs, AWaitingRequestThatTakesNothingEndsTheCall) {
    rig.peer->expectCommand(kCmdPassThruWriteMsgs).respond(Answer(0, 0));
    uint32_t count = 3;
    EXPECT_EQ(STATUS_NOERROR, PassThruWriteMsgs(*rig.device, kChannel, msgs.data(), &count, 100));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(1u, Sent());
    EXPECT_TRUE(
        rig.HasLine("PassThruWriteMsgs_Worker() Only wrote 0 messages when we sent down 3 messages! "
                    "Returning FALSE..."));
    ExpectScriptDone();
}

TEST_F(WriteMsgs, RefusalsReportNothingWritten) {
    uint32_t count = 0;
    EXPECT_EQ(STATUS_NOERROR, PassThruWriteMsgs(*rig.device, kChannel, msgs.data(), &count, 100));
    EXPECT_EQ(uint32_t(ERR_NULL_PARAMETER),
              PassThruWriteMsgs(*rig.device, kChannel, msgs.data(), nullptr, 100));
    // Set again before each refusal, because the call before it has overwritten count with 0.
    count = 5;
    EXPECT_EQ(uint32_t(ERR_INVALID_CHANNEL_ID),
              PassThruWriteMsgs(*rig.device, kChannel + 1, msgs.data(), &count, 0));
    EXPECT_EQ(0u, count);
    count = 5;
    EXPECT_EQ(uint32_t(ERR_NULL_PARAMETER), PassThruWriteMsgs(*rig.device, kChannel, nullptr, &count, 0));
    EXPECT_EQ(0u, count);
    count = 0x80000000;  // a negative count writes nothing
    EXPECT_EQ(STATUS_NOERROR, PassThruWriteMsgs(*rig.device, kChannel, msgs.data(), &count, 0));
    EXPECT_EQ(0u, count);
}

// A DataSize beyond the record refuses the whole call before the first request goes out, also when
// the message would travel only in a later request.
TEST_F(WriteMsgs, AMessageTooBigAnywhereSendsNothing) {
    // The indexes are the first message, the last one of the first request (15) and the last one
    // of the second (19).
    for (const size_t bad : {size_t(0), size_t(15), size_t(19)}) {
        SCOPED_TRACE(bad);
        // A copy, so that the bad size of one round does not carry over into the next.
        std::vector<PassThruMsg> batch = msgs;
        // The J2534 message record has 4128 data bytes, so this is the smallest size that does not
        // fit.
        batch[bad].DataSize = 4129;  // more than the record holds
        uint32_t count = 20;
        EXPECT_EQ(uint32_t(ERR_FAILED), PassThruWriteMsgs(*rig.device, kChannel, batch.data(), &count, 100));
        EXPECT_EQ(0u, count);
        EXPECT_EQ("Failed writing to memory buffer.", Text());
        EXPECT_TRUE(rig.HasLine("FlattenPassThruMsgStructureToEndOfMemoryBuffer() Message too big!"));
        EXPECT_EQ(0u, Sent());
    }
}

// Each message gets the smallest form whose fields hold all its values. Protocol 5 without flags
// fits type 3 with a one-byte protocol; the value 0x100 needs the two-byte fields of type 5;
// protocol 0x10000 exceeds 16 bits and takes type 1 with four-byte fields.
TEST_F(J2534Test, OlderRevisionsUseTheNarrowestFixedType) {
    Ready(1);
    const std::vector<PassThruMsg> msgs = {Message(5, {0xA1}), Message(5, {0xB2}, 0x100),
                                           Message(0x10000, {0xC3})};
    const Bytes data = Concat({BE32(kChannel),
                               BE32(3),
                               BE32(0),
                               BE32(0),
                               {0x03, 5, 0, 1, 0xA1},
                               {0x05, 0, 5, 1, 0, 0, 1, 0xB2},
                               {0x01, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xC3}});
    rig.peer->expectCommand(kCmdPassThruWriteMsgs, data).respond(StatusData(0, BE32(3)));
    uint32_t count = 3;
    EXPECT_EQ(STATUS_NOERROR, PassThruWriteMsgs(*rig.device, kChannel, msgs.data(), &count, 0));
    EXPECT_EQ(3u, count);
    ExpectScriptDone();
}

}  // namespace
}  // namespace qlq::testing
