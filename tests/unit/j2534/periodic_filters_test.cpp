#include "j2534_rig.h"

namespace qlq::testing {
namespace {

class PeriodicInterval : public J2534Test, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(PeriodicInterval, OutsideFiveTo65535IsRefusedWithoutSending) {
    Ready();
    const PassThruMsg msg = Message(CAN, {0x3E, 0x00});
    uint32_t id = 0;
    EXPECT_EQ(uint32_t(ERR_INVALID_TIME_INTERVAL),
              PassThruStartPeriodicMsg(*rig.device, kChannel, &msg, &id, GetParam()));
    EXPECT_TRUE(rig.HasLine("Invalid periodic message time interval!"));
    EXPECT_EQ("", Text());
    EXPECT_EQ(0u, Sent());
}

// 4 and 65536 are the nearest values outside the accepted range of 5 to 65535. The two bounds
// themselves are accepted in the next test.
INSTANTIATE_TEST_SUITE_P(Bounds, PeriodicInterval, ::testing::Values(0u, 4u, 65536u));

TEST_F(J2534Test, PeriodicMessagesAtTheBoundsAreSentFlattenedInFull) {
    Ready();
    const PassThruMsg msg = Message(CAN, {0x3E, 0x00}, 0x40);
    for (uint32_t interval : {5u, 65535u})
        rig.peer
            ->expectCommand(kCmdPassThruStartPeriodicMsg,
                            Concat({BE32(kChannel), BE32(interval), FullForm(msg)}))
            .respond(StatusData(0, BE32(interval)));
    rig.peer->expectCommand(kCmdPassThruStopPeriodicMsg, Concat({BE32(kChannel), BE32(5)}))
        .respond(StatusData(0));
    for (uint32_t interval : {5u, 65535u}) {
        uint32_t id = 0;
        EXPECT_EQ(STATUS_NOERROR, PassThruStartPeriodicMsg(*rig.device, kChannel, &msg, &id, interval));
        EXPECT_EQ(interval, id);
    }
    EXPECT_EQ(STATUS_NOERROR, PassThruStopPeriodicMsg(*rig.device, kChannel, 5));
    ExpectScriptDone();
}

TEST_F(J2534Test, PeriodicStartNeedsAnIdentifierInTheAnswer) {
    Ready();
    const PassThruMsg msg = Message(CAN, {1});
    rig.peer->expectCommand(kCmdPassThruStartPeriodicMsg).respond(StatusData(0));
    uint32_t id = 0;
    EXPECT_EQ(uint32_t(ERR_NULL_PARAMETER),
              PassThruStartPeriodicMsg(*rig.device, kChannel, &msg, nullptr, 100));
    EXPECT_TRUE(rig.HasLine("pMsgID is NULL!"));
    EXPECT_EQ(uint32_t(ERR_FAILED), PassThruStartPeriodicMsg(*rig.device, kChannel, &msg, &id, 100));
    EXPECT_EQ("Invalid response from device.", Text());
    ExpectScriptDone();
}

// One refused filter start. The four flags say which pointers are passed, line is the trace line
// expected and text the error text.
struct FilterRefusal {
    const char* name;
    uint32_t type;
    bool mask, pattern, flowControl, filterId;
    uint32_t status;
    std::string line;
    std::string text;
};

class FilterRefusals : public J2534Test, public ::testing::WithParamInterface<FilterRefusal> {};

TEST_P(FilterRefusals, SendNothing) {
    Ready();
    const FilterRefusal& c = GetParam();
    const PassThruMsg msg = Message(CAN, {0, 0, 7, 0xE8});
    uint32_t id = 0;
    EXPECT_EQ(c.status, PassThruStartMsgFilter(*rig.device, kChannel, c.type, c.mask ? &msg : nullptr,
                                               c.pattern ? &msg : nullptr, c.flowControl ? &msg : nullptr,
                                               c.filterId ? &id : nullptr));
    EXPECT_TRUE(rig.HasLine(c.line)) << c.line;
    EXPECT_EQ(c.text, Text());
    EXPECT_EQ(0u, Sent());
}

const std::string kNull = "NULL parameter passed to API.";

// FlowControlGiven returns the same ERR_NULL_PARAMETER as the cases with a missing pointer,
// although its fault is a pointer too many. Only the trace line and the text tell them apart,
// which is why both are compared.
INSTANTIATE_TEST_SUITE_P(
    PointerRules, FilterRefusals,
    ::testing::Values(
        // The type is judged before any pointer.
        FilterRefusal{"TypeFour", 4, false, false, false, false, ERR_FAILED,
                      "PassThruStartMsgFilter() This is not a supported filter type!",
                      "Unsupported filter type."},
        FilterRefusal{"TypeZero", 0, true, true, false, true, ERR_FAILED,
                      "PassThruStartMsgFilter() This is not a supported filter type!",
                      "Unsupported filter type."},
        FilterRefusal{"NoMask", PASS_FILTER, false, true, false, true, ERR_NULL_PARAMETER,
                      "pMaskMsg is NULL!", kNull},
        FilterRefusal{"NoPattern", BLOCK_FILTER, true, false, false, true, ERR_NULL_PARAMETER,
                      "pPatternMsg is NULL!", kNull},
        FilterRefusal{"FlowControlMissing", FLOW_CONTROL_FILTER, true, true, false, true, ERR_NULL_PARAMETER,
                      "pFlowControlMsg is NULL!", kNull},
        FilterRefusal{"FlowControlGiven", PASS_FILTER, true, true, true, true, ERR_NULL_PARAMETER,
                      "pFlowControlMsg is *NOT* NULL!", "non-NULL parameter passed to API."},
        FilterRefusal{"NoFilterId", FLOW_CONTROL_FILTER, true, true, true, false, ERR_NULL_PARAMETER,
                      "pFilterID is NULL!", kNull}),
    [](const ::testing::TestParamInfo<FilterRefusal>& info) { return std::string(info.param.name); });

TEST_F(J2534Test, FiltersCarryTwoOrThreeMessages) {
    Ready();
    const PassThruMsg mask = Message(ISO15765, {0xFF, 0xFF, 0xFF, 0xFF});
    const PassThruMsg pattern = Message(ISO15765, {0, 0, 7, 0xE8});
    const PassThruMsg flow = Message(ISO15765, {0, 0, 7, 0xE0});
    rig.peer
        ->expectCommand(kCmdPassThruStartMsgFilter,
                        Concat({BE32(kChannel), BE32(FLOW_CONTROL_FILTER), FullForm(mask), FullForm(pattern),
                                FullForm(flow)}))
        .respond(StatusData(0, BE32(0x11)));
    rig.peer
        ->expectCommand(kCmdPassThruStartMsgFilter,
                        Concat({BE32(kChannel), BE32(PASS_FILTER), FullForm(mask), FullForm(pattern)}))
        .respond(StatusData(0, BE32(0x12)));
    rig.peer->expectCommand(kCmdPassThruStopMsgFilter, Concat({BE32(kChannel), BE32(0x11)}))
        .respond(StatusData(ERR_INVALID_FILTER_ID));
    uint32_t id = 0;
    EXPECT_EQ(STATUS_NOERROR, PassThruStartMsgFilter(*rig.device, kChannel, FLOW_CONTROL_FILTER, &mask,
                                                     &pattern, &flow, &id));
    EXPECT_EQ(0x11u, id);
    EXPECT_EQ(STATUS_NOERROR,
              PassThruStartMsgFilter(*rig.device, kChannel, PASS_FILTER, &mask, &pattern, nullptr, &id));
    EXPECT_EQ(0x12u, id);
    EXPECT_EQ(uint32_t(ERR_INVALID_FILTER_ID), PassThruStopMsgFilter(*rig.device, kChannel, 0x11));
    EXPECT_EQ("Device returned error 22.", Text());
    ExpectScriptDone();
}

TEST_F(J2534Test, FilterDumpComesBeforeTheChecks) {
    Ready();
    TraceFlags(0x400);
    uint32_t id = 0;
    EXPECT_EQ(uint32_t(ERR_NULL_PARAMETER),
              PassThruStartMsgFilter(*rig.device, kChannel, PASS_FILTER, nullptr, nullptr, nullptr, &id));
    EXPECT_EQ(3u, rig.CountLines("PASSTHRU_MSG is NULL!"));
}

}  // namespace
}  // namespace qlq::testing
