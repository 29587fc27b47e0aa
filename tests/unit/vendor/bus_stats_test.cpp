/*
 * Checks the vendor IOCTLs of a channel that fetch J1850 and CAN counters, send an active break
 * and switch waveform analysis on or off. A test first queues the request it expects together with
 * the device's answer, then makes the call and compares the status, the record, the error text and
 * the trace lines. Records start out filled with 0xCC, which tells a field that was cleared from
 * one that was never written. Answers that are a word or a byte short, or carry an unknown
 * revision, must be refused.
 */
#include "vendor_rig.h"

namespace qlq::testing {
namespace {

using BusStats = VendorTest;

// One answer and its expected outcome. answerBytes covers the status word, the revision word and
// the counters, so it is 8 plus 4 for each counter.
struct RevisionCase {
    uint32_t ioctlId;
    uint32_t revision;
    uint32_t answerBytes;  // from the status on
    uint32_t status;
    const char* text;
};

class RevisionStats : public VendorTest, public ::testing::WithParamInterface<RevisionCase> {};

TEST_P(RevisionStats, AnswersAreCheckedByRevisionAndLength) {
    const RevisionCase& c = GetParam();
    Bytes answer = StatusData(0, BE32(c.revision));
    // The counters run upwards from 100, so a value tells its place. With 112 bytes there are (112
    // - 8) / 4 = 26 counters, 100 to 125; with 116 there are 27, ending at 126; with 128 there are
    // 30, ending at 129.
    const Bytes counters = CountingWords((c.answerBytes - 8) / 4, 100);
    answer.insert(answer.end(), counters.begin(), counters.end());
    Expect(Request(kChannel, c.ioctlId), answer);
    HBX_J1850_PWM_STATS record = Filled<HBX_J1850_PWM_STATS>(0xCC);  // the larger of the two records
    EXPECT_EQ(c.status, ChannelIoctl(c.ioctlId, nullptr, &record));
    EXPECT_EQ(c.text, Text());
    // The fields are only compared after a success; for a refused answer the status and the text
    // are all that is checked.
    if (c.status != STATUS_NOERROR || c.revision > 2)
        return;
    EXPECT_EQ(c.revision, record.StructRevision);
    EXPECT_EQ(100u, record.PendingRxCount);
    const bool vpw = c.ioctlId == HBX_IOCTL_GET_J1850_VPW_STATS;
    // The same memory seen as the smaller record. The revision and PendingRxCount are read above
    // through the PWM type for both, so these two fields must lie at the same place in each
    // record.
    const auto& vpwRecord = reinterpret_cast<const HBX_J1850_VPW_STATS&>(record);
    if (vpw) {
        // Revision 1 does not carry this counter. The field must then be 0, not the 0xCC fill, and
        // no trace line may be written for it, so that a missing counter is not reported as a
        // measured one.
        EXPECT_EQ(c.revision == 2 ? 126u : 0u, vpwRecord.numHardwareVoltageFaults);
        EXPECT_EQ(0, vpwRecord.Reserved[251]);
        EXPECT_EQ(c.revision == 2,
                  rig.HasLine("PassThruIoctl_HBX_GetJ1850VpwStats() numHardwareVoltageFaults = 126"));
    } else {
        // The last of the 30 counters, 100 + 29.
        EXPECT_EQ(129u, record.numHardwareVoltageFaults);
        EXPECT_EQ(0, record.Reserved[255]);
        EXPECT_TRUE(rig.HasLine("PassThruIoctl_HBX_GetJ1850PwmStats() numFiltersUsed = 127"));
    }
}

constexpr const char* kInvalid = "Invalid response from device.";
constexpr const char* kRevision = "Unsupported response (struct revision) from device.";

// Each refused case breaks one rule. VPW revision 2 with 112 bytes lacks its 27th counter, and PWM
// revision 1 with 124 lacks its 30th. VPW revision 3 and PWM revision 2 come with a length that is
// accepted for a known revision, so only the revision can be the reason.
INSTANTIATE_TEST_SUITE_P(
    Cases, RevisionStats,
    ::testing::Values(RevisionCase{HBX_IOCTL_GET_J1850_VPW_STATS, 1, 112, STATUS_NOERROR, ""},
                      RevisionCase{HBX_IOCTL_GET_J1850_VPW_STATS, 2, 112, ERR_FAILED, kInvalid},
                      RevisionCase{HBX_IOCTL_GET_J1850_VPW_STATS, 2, 116, STATUS_NOERROR, ""},
                      RevisionCase{HBX_IOCTL_GET_J1850_VPW_STATS, 3, 116, ERR_FAILED, kRevision},
                      RevisionCase{HBX_IOCTL_GET_J1850_PWM_STATS, 2, 128, ERR_FAILED, kRevision},
                      RevisionCase{HBX_IOCTL_GET_J1850_PWM_STATS, 1, 124, ERR_FAILED, kInvalid},
                      RevisionCase{HBX_IOCTL_GET_J1850_PWM_STATS, 1, 128, STATUS_NOERROR, ""}));

TEST_F(BusStats, CanCountersNeedNineWords) {
    Expect(Request(kChannel, HBX_IOCTL_GET_CAN_STATS), StatusData(0, CountingWords(9, 20)));
    HBX_CAN_STATS can = Filled<HBX_CAN_STATS>(0xCC);
    ASSERT_EQ(STATUS_NOERROR, ChannelIoctl(HBX_IOCTL_GET_CAN_STATS, nullptr, &can));
    EXPECT_EQ(20u, can.RXCount);
    // Nine words from 20 to 28: the sixth is 25 and the last is 28, which pins the order of the
    // fields.
    EXPECT_EQ(25u, can.numCANMessagesTransmittedTotal);
    EXPECT_EQ(28u, can.numFiltersUsed);
    EXPECT_EQ(0, can.Reserved[0]);
    EXPECT_TRUE(rig.HasLine("PassThruIoctl_HBX_GetCANStats() RXCount = 20"));

    // A status word and nine counters make 40 bytes. Without the last byte there are 39, and a
    // partly received counter must fail the whole answer.
    Bytes short39 = StatusData(0, CountingWords(9));
    short39.pop_back();
    Expect(Request(kChannel, HBX_IOCTL_GET_CAN_STATS), short39);
    EXPECT_EQ(uint32_t(ERR_FAILED), ChannelIoctl(HBX_IOCTL_GET_CAN_STATS, nullptr, &can));
    EXPECT_EQ(kInvalid, Text());
    ExpectScriptDone();
}

TEST_F(BusStats, ActiveBreakSendsItsParameter) {
    uint32_t parameter = 0x55;
    Expect(Request(kChannel, HBX_IOCTL_GENERATE_J1850_ACTIVE_BREAK, BE32(0x55)), StatusData(0));
    EXPECT_EQ(STATUS_NOERROR, ChannelIoctl(HBX_IOCTL_GENERATE_J1850_ACTIVE_BREAK, &parameter));
    // No request is queued for this call: a missing parameter has to be refused before anything
    // goes to the device.
    EXPECT_EQ(uint32_t(ERR_NULL_PARAMETER), ChannelIoctl(HBX_IOCTL_GENERATE_J1850_ACTIVE_BREAK));
    ExpectScriptDone();
}

TEST_F(BusStats, WaveformAnalysisReadsTheAccuracyOnlyWhenAskedFor) {
    OV_WAVEFORM_ANALYSIS_INFO info = Filled<OV_WAVEFORM_ANALYSIS_INFO>(0xCC);
    uint32_t enable = 0;
    // Switching off: whatever follows the status, the record stays as it was.
    Expect(Request(kChannel, OV_IOCTL_ENABLE_PROTOCOL_WAVEFORM_ANALYSIS, BE32(0)), StatusData(0, BE32(9)));
    EXPECT_EQ(STATUS_NOERROR, ChannelIoctl(OV_IOCTL_ENABLE_PROTOCOL_WAVEFORM_ANALYSIS, &enable, &info));
    EXPECT_EQ(0xCCCCCCCCu, info.StructRevision);

    enable = 1;
    // Without a record to fill, an answer with nothing but the status is enough, even when
    // switching on.
    Expect(Request(kChannel, OV_IOCTL_ENABLE_PROTOCOL_WAVEFORM_ANALYSIS, BE32(1)), StatusData(0));
    EXPECT_EQ(STATUS_NOERROR, ChannelIoctl(OV_IOCTL_ENABLE_PROTOCOL_WAVEFORM_ANALYSIS, &enable));

    Expect(Request(kChannel, OV_IOCTL_ENABLE_PROTOCOL_WAVEFORM_ANALYSIS, BE32(1)),
           StatusData(0, Words({1, 50})));
    ASSERT_EQ(STATUS_NOERROR, ChannelIoctl(OV_IOCTL_ENABLE_PROTOCOL_WAVEFORM_ANALYSIS, &enable, &info));
    EXPECT_EQ(1u, info.StructRevision);
    EXPECT_EQ(50u, info.NanoSecondAccuracy);
    EXPECT_EQ(0, info.Reserved[0]);
    EXPECT_TRUE(rig.HasLine("PassThruIoctl_OV_EnableProtocolWaveformAnalysis() NanoSecondAccuracy = 50"));

    // Both words are there, but revision 2 is not known, so the call fails on the revision.
    Expect(Request(kChannel, OV_IOCTL_ENABLE_PROTOCOL_WAVEFORM_ANALYSIS, BE32(1)),
           StatusData(0, Words({2, 50})));
    EXPECT_EQ(uint32_t(ERR_FAILED), ChannelIoctl(OV_IOCTL_ENABLE_PROTOCOL_WAVEFORM_ANALYSIS, &enable, &info));
    EXPECT_EQ(kRevision, Text());
    // The revision is accepted here and the accuracy is missing, so this one fails on the length
    // instead.
    Expect(Request(kChannel, OV_IOCTL_ENABLE_PROTOCOL_WAVEFORM_ANALYSIS, BE32(1)), StatusData(0, BE32(1)));
    EXPECT_EQ(uint32_t(ERR_FAILED), ChannelIoctl(OV_IOCTL_ENABLE_PROTOCOL_WAVEFORM_ANALYSIS, &enable, &info));
    EXPECT_EQ(kInvalid, Text());
    ExpectScriptDone();
}

}  // namespace
}  // namespace qlq::testing
