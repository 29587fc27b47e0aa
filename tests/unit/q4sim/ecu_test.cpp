// The simulated ECU behind the device: OBD-II on every network, UDS and a verified download on
// ISO 15765, and the K-line initialisations.
#include <gtest/gtest.h>

#include <map>
#include <numeric>

#include "q4sim/ecu/uds_server.h"
#include "sim_host.h"

namespace qlq::sim::test {
namespace {

// The first four bytes of a message are its CAN identifier, as CanId writes it; the rest is what
// the ECU said. The message must hold at least four bytes, or the start iterator would pass the
// end.
std::vector<uint8_t> Payload(const SimMsg& m) {
    return std::vector<uint8_t>(m.data.begin() + 4, m.data.end());
}

// An ISO15765 channel with the ECU's flow-control filter, as an OBD tester sets it up.
class IsoTpTester : public testing::Test {
  protected:
    explicit IsoTpTester(DeviceOptions o = DeviceOptions{}) : host(o) {
        host.Open();
        ch = host.Connect(ISO15765, 0, 500000);
        EXPECT_EQ(host.StartEcuFlowControl(ch, ISO15765_FRAME_PAD), 0u);
    }
    // Sends a request to the ECU and returns its complete answers (first-frame indications left out).
    std::vector<uint8_t> Ask(const std::vector<uint8_t>& request, uint32_t id = 0x7E0,
                             uint32_t waitMs = 200) {
        auto [status, written] = host.Write(
            ch, {Msg(ISO15765, Concat(CanId(id), request), ISO15765_FRAME_PAD)}, waitMs, 1, waitMs + 500);
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(written, 1u);
        for (uint32_t t = 0; t < waitMs; t += 5) {
            ReadResult r = host.Read(ch, 1, 5);
            for (const SimMsg& m : r.msgs) {
                if (m.RxStatus & START_OF_MESSAGE) {
                    ++firstFrames;
                    continue;
                }
                return Payload(m);
            }
        }
        return {};
    }
    // The seed and key of level 1 in the programming session, as a flash tool starts.
    void Unlock() {
        ASSERT_EQ(Ask({0x10, 0x02})[0], 0x50);
        const std::vector<uint8_t> seed = Ask({0x27, 0x01});
        ASSERT_EQ(seed.size(), 6u);
        ASSERT_EQ(Ask(Concat({0x27, 0x02}, BE32s({UdsSecurityKey(ReadBE32(seed.data() + 2))}))),
                  (std::vector<uint8_t>{0x67, 0x02}));
    }

    // The routine's final answer; the "response pending" answers before it are counted.
    std::vector<uint8_t> RunRoutine(uint16_t routine, const std::vector<uint8_t>& args, int* pending) {
        std::vector<uint8_t> r = Ask(Concat({0x31, 0x01, uint8_t(routine >> 8), uint8_t(routine)}, args));
        while (r == std::vector<uint8_t>{0x7F, 0x31, 0x78}) {
            ++*pending;
            for (int i = 0; i < 100 && r == std::vector<uint8_t>{0x7F, 0x31, 0x78}; ++i) {
                const ReadResult next = host.Read(ch, 1, 10);
                if (!next.msgs.empty() && !(next.msgs[0].RxStatus & START_OF_MESSAGE))
                    r = Payload(next.msgs[0]);
            }
        }
        return r;
    }
    SimHost host;
    uint32_t ch = 0;
    int firstFrames = 0;
};

TEST_F(IsoTpTester, ObdCurrentDataOnFunctionalAndPhysicalAddresses) {
    // 0x7DF is the functional request identifier of OBD and 0x7E0 the physical one of this ECU.
    // Both answers pass the same filter for 0x7E8.
    std::vector<uint8_t> r = Ask({0x01, 0x00}, 0x7DF);
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[0], 0x41);
    EXPECT_EQ(r[1], 0x00);
    // The support mask starts at r[2] with PIDs 0x01 to 0x08, and r[3] covers 0x09 to 0x10 from
    // the top bit down: 0x80 is 0x09, 0x40 is 0x0A, 0x20 is 0x0B and 0x10 is 0x0C.
    EXPECT_TRUE(r[2 + 1] & 0x10);  // PID 0x0C is supported

    r = Ask({0x01, 0x0C}, 0x7DF);
    ASSERT_EQ(r.size(), 4u);
    // Engine speed comes in quarter turns per minute, high byte first: 0x0C 0x80 would be 3200 / 4
    // = 800 rpm.
    const double rpm = ((r[2] << 8) | r[3]) / 4.0;
    EXPECT_GE(rpm, 700);
    EXPECT_LE(rpm, 2500);

    r = Ask({0x01, 0x05, 0x0D}, 0x7E0);  // two PIDs in one request
    // One service byte, then a PID and one value byte for each of the two, which puts the PIDs at
    // indexes 1 and 3.
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[1], 0x05);
    EXPECT_EQ(r[3], 0x0D);
    EXPECT_TRUE(Ask({0x01, 0x7F}).empty());  // unsupported PID: no answer
}

TEST_F(IsoTpTester, MultiFrameVinWithFirstFrameIndication) {
    const std::vector<uint8_t> r = Ask({0x09, 0x02}, 0x7DF);
    const std::string vin(kVehicleVin);
    // The answer has 3 + 17 = 20 bytes, too many for a single frame: the first frame carries 6 and
    // two consecutive frames carry 7 each. That is why one first-frame indication is expected.
    EXPECT_EQ(r, Concat({0x49, 0x02, 0x01}, std::vector<uint8_t>(vin.begin(), vin.end())));
    EXPECT_EQ(firstFrames, 1);
}

TEST_F(IsoTpTester, TroubleCodesAreReadAndCleared) {
    // The second byte is the number of codes, followed by two bytes for each: 03 01 is P0301 and
    // 04 20 is P0420. The order of the three requests matters, as the last one shows that clearing
    // lasted.
    EXPECT_EQ(Ask({0x03}), (std::vector<uint8_t>{0x43, 0x02, 0x03, 0x01, 0x04, 0x20}));
    EXPECT_EQ(Ask({0x04}), (std::vector<uint8_t>{0x44}));
    EXPECT_EQ(Ask({0x03}), (std::vector<uint8_t>{0x43, 0x00}));
}

TEST_F(IsoTpTester, UdsSessionsIdentifiersAndSecurity) {
    const std::string vin(kVehicleVin);
    EXPECT_EQ(Ask({0x22, 0xF1, 0x90}),
              Concat({0x62, 0xF1, 0x90}, std::vector<uint8_t>(vin.begin(), vin.end())));
    EXPECT_EQ(Ask({0x22, 0x12, 0x34}), (std::vector<uint8_t>{0x7F, 0x22, 0x31}));
    EXPECT_EQ(Ask({0x27, 0x01}), (std::vector<uint8_t>{0x7F, 0x27, 0x7F}));  // not in the default session
    EXPECT_EQ(Ask({0x10, 0x03}), (std::vector<uint8_t>{0x50, 0x03, 0x00, 0x32, 0x01, 0xF4}));
    EXPECT_EQ(Ask({0x3E, 0x00}), (std::vector<uint8_t>{0x7E, 0x00}));
    std::vector<uint8_t> seed = Ask({0x27, 0x01});
    ASSERT_EQ(seed.size(), 6u);
    const uint32_t s = ReadBE32(seed.data() + 2);
    EXPECT_EQ(Ask(Concat({0x27, 0x02}, BE32s({UdsSecurityKey(s) ^ 1}))),
              (std::vector<uint8_t>{0x7F, 0x27, 0x35}));
    seed = Ask({0x27, 0x01});
    EXPECT_EQ(Ask(Concat({0x27, 0x02}, BE32s({UdsSecurityKey(ReadBE32(seed.data() + 2))}))),
              (std::vector<uint8_t>{0x67, 0x02}));
    EXPECT_EQ(Ask({0x11, 0x01}), (std::vector<uint8_t>{0x51, 0x01}));
    EXPECT_EQ(Ask({0x22, 0xF1, 0x86}), (std::vector<uint8_t>{0x62, 0xF1, 0x86, 0x01}));  // back in default
    EXPECT_EQ(Ask({0x84, 0x01}), (std::vector<uint8_t>{0x7F, 0x84, 0x11}));
}

// The S3 timer: a non-default session ends after 5 s without a request, and the unlock with it,
// so that a tester that lost the ECU's session cannot go on as if it still had it.
TEST_F(IsoTpTester, SessionEndsAndLocksAfterFiveSecondsWithoutARequest) {
    Unlock();
    host.AdvanceMs(4000);
    EXPECT_EQ(Ask({0x3E, 0x00}), (std::vector<uint8_t>{0x7E, 0x00}));  // tester present keeps it
    host.AdvanceMs(4000);
    EXPECT_EQ(Ask({0x22, 0xF1, 0x86}), (std::vector<uint8_t>{0x62, 0xF1, 0x86, 0x02}));
    EXPECT_EQ(Ask({0x27, 0x01}), (std::vector<uint8_t>{0x67, 0x01, 0, 0, 0, 0}));  // still unlocked
    host.AdvanceMs(5100);
    EXPECT_EQ(Ask({0x22, 0xF1, 0x86}), (std::vector<uint8_t>{0x62, 0xF1, 0x86, 0x01}));
    ASSERT_EQ(Ask({0x10, 0x02})[0], 0x50);
    const std::vector<uint8_t> seed = Ask({0x27, 0x01});
    ASSERT_EQ(seed.size(), 6u);
    EXPECT_NE(ReadBE32(seed.data() + 2), 0u) << "the unlock must not outlive the session";
}

TEST_F(IsoTpTester, PreProgrammingServicesOutsideTheDefaultSession) {
    EXPECT_EQ(Ask({0x85, 0x02}), (std::vector<uint8_t>{0x7F, 0x85, 0x7F}));
    EXPECT_EQ(Ask({0x28, 0x03, 0x01}), (std::vector<uint8_t>{0x7F, 0x28, 0x7F}));
    EXPECT_TRUE(Ask({0x85, 0x02}, 0x7DF).empty());  // a functional refusal stays silent
    ASSERT_EQ(Ask({0x10, 0x03})[0], 0x50);
    EXPECT_EQ(Ask({0x85, 0x02}, 0x7DF), (std::vector<uint8_t>{0xC5, 0x02}));
    EXPECT_EQ(Ask({0x28, 0x03, 0x01}), (std::vector<uint8_t>{0x68, 0x03}));
    EXPECT_TRUE(Ask({0x28, 0x83, 0x01}).empty());  // positive answer suppressed
    EXPECT_EQ(Ask({0x28, 0x04, 0x01}), (std::vector<uint8_t>{0x7F, 0x28, 0x12}));
    EXPECT_EQ(Ask({0x85, 0x03}), (std::vector<uint8_t>{0x7F, 0x85, 0x12}));
}

TEST_F(IsoTpTester, DownloadIntoErasedMemoryIsVerifiedByTheCheckRoutine) {
    std::vector<uint8_t> image(64 * 1024);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + (i >> 8));
    const std::vector<uint8_t> range =
        Concat(Concat({0x44}, BE32s({0x00010000})), BE32s({uint32_t(image.size())}));
    const std::vector<uint8_t> download = Concat({0x34, 0x00}, range);
    // Locked, then unlocked but not erased: both refused.
    EXPECT_EQ(Ask(download), (std::vector<uint8_t>{0x7F, 0x34, 0x7F}));
    Unlock();
    EXPECT_EQ(Ask(download), (std::vector<uint8_t>{0x7F, 0x34, 0x70}));
    int pending = 0;
    EXPECT_EQ(RunRoutine(kUdsEraseMemoryRoutine, range, &pending),
              (std::vector<uint8_t>{0x71, 0x01, 0xFF, 0x00, 0x00}));
    EXPECT_EQ(pending, 1);
    const std::vector<uint8_t> accepted = Ask(download);
    ASSERT_EQ(accepted.size(), 4u);
    ASSERT_EQ(accepted[0], 0x74);
    const size_t block = ((accepted[2] << 8) | accepted[3]) - 2;
    uint8_t counter = 1;
    for (size_t at = 0; at < image.size(); at += block, ++counter) {
        std::vector<uint8_t> request{0x36, counter};
        request.insert(request.end(), image.begin() + at, image.begin() + std::min(image.size(), at + block));
        ASSERT_EQ(Ask(request, 0x7E0, 1000), (std::vector<uint8_t>{0x76, counter}))
            << "block " << int(counter);
    }
    EXPECT_EQ(Ask({0x37}), (std::vector<uint8_t>{0x77}));  // no checksum in the answer
    EXPECT_EQ(host.engine().vehicle().uds().Memory(0x00010000, uint32_t(image.size())), image);

    // Read back by address (one answer's worth at most) and by an upload in blocks.
    const std::vector<uint8_t> read = Ask({0x23, 0x24, 0x00, 0x01, 0x00, 0x10, 0x00, 0x10});
    EXPECT_EQ(read, Concat({0x63}, std::vector<uint8_t>(image.begin() + 0x10, image.begin() + 0x20)));
    EXPECT_EQ(Ask({0x23, 0x24, 0x00, 0x01, 0x00, 0x00, 0x10, 0x00}),
              (std::vector<uint8_t>{0x7F, 0x23, 0x31}));
    EXPECT_EQ(Ask({0x23, 0x24, 0x00, 0x40, 0x00, 0x00, 0x00, 0x10}),
              (std::vector<uint8_t>{0x7F, 0x23, 0x31}));
    EXPECT_EQ(Ask({0x23, 0x24, 0x00, 0x01}), (std::vector<uint8_t>{0x7F, 0x23, 0x13}));
    const std::vector<uint8_t> upload = Concat({0x35, 0x00}, range);
    ASSERT_EQ(Ask(upload), (std::vector<uint8_t>{0x75, accepted[1], accepted[2], accepted[3]}))
        << "the same block length as the download";
    std::vector<uint8_t> uploaded;
    counter = 1;
    for (size_t at = 0; at < image.size(); at += block, ++counter) {
        const std::vector<uint8_t> r = Ask({0x36, counter}, 0x7E0, 1000);
        ASSERT_GE(r.size(), 2u);
        ASSERT_EQ(r[0], 0x76) << "block " << int(counter);
        uploaded.insert(uploaded.end(), r.begin() + 2, r.end());
    }
    EXPECT_EQ(Ask({0x36, counter}), (std::vector<uint8_t>{0x7F, 0x36, 0x24}));  // nothing left
    EXPECT_EQ(Ask({0x37}), (std::vector<uint8_t>{0x77}));
    EXPECT_EQ(uploaded, image);

    const uint32_t crc = Crc32(image.data(), image.size());
    EXPECT_EQ(RunRoutine(kUdsCheckMemoryRoutine, Concat(range, BE32s({crc})), &pending),
              (std::vector<uint8_t>{0x71, 0x01, 0x02, 0x02, 0x00}));
    EXPECT_EQ(RunRoutine(kUdsCheckMemoryRoutine, Concat(range, BE32s({crc ^ 1})), &pending),
              (std::vector<uint8_t>{0x71, 0x01, 0x02, 0x02, 0x01}));
    EXPECT_EQ(Ask({0x31, 0x03, 0x02, 0x02}), (std::vector<uint8_t>{0x71, 0x03, 0x02, 0x02, 0x01}));
    EXPECT_EQ(Ask({0x31, 0x02, 0x02, 0x02}), (std::vector<uint8_t>{0x7F, 0x31, 0x24}));  // nothing to stop
    EXPECT_EQ(Ask({0x31, 0x01, 0x12, 0x34}), (std::vector<uint8_t>{0x7F, 0x31, 0x31}));
    // A range beyond one erase and the check of memory never erased.
    EXPECT_EQ(
        Ask(Concat(Concat({0x31, 0x01, 0xFF, 0x00, 0x44}, BE32s({0})), BE32s({kUdsMaxDownloadSize + 1}))),
        (std::vector<uint8_t>{0x7F, 0x31, 0x31}));
    EXPECT_EQ(Ask(Concat(Concat(Concat({0x31, 0x01, 0x02, 0x02, 0x44}, BE32s({0x00400000})), BE32s({16})),
                         BE32s({0}))),
              (std::vector<uint8_t>{0x7F, 0x31, 0x31}));
}

TEST_F(IsoTpTester, TroubleCodesOverUdsAreReadByStatusAndCleared) {
    // P0301 and P0420 stored (confirmed), P0171 pending.
    EXPECT_EQ(Ask({0x19, 0x01, 0x08}), (std::vector<uint8_t>{0x59, 0x01, 0x0F, 0x01, 0x00, 0x02}));
    EXPECT_EQ(Ask({0x19, 0x02, 0x04}), (std::vector<uint8_t>{0x59, 0x02, 0x0F, 0x01, 0x71, 0x00, 0x05}));
    EXPECT_EQ(Ask({0x19, 0x0A}), (std::vector<uint8_t>{0x59, 0x0A, 0x0F, 0x03, 0x01, 0x00, 0x09, 0x04, 0x20,
                                                       0x00, 0x09, 0x01, 0x71, 0x00, 0x05}));
    EXPECT_EQ(Ask({0x19, 0x42}), (std::vector<uint8_t>{0x7F, 0x19, 0x12}));
    EXPECT_EQ(Ask({0x14, 0x12, 0x34, 0x56}), (std::vector<uint8_t>{0x7F, 0x14, 0x31}));
    EXPECT_EQ(Ask({0x14, 0xFF, 0xFF, 0xFF}), (std::vector<uint8_t>{0x54}));
    EXPECT_EQ(Ask({0x19, 0x0A}), (std::vector<uint8_t>{0x59, 0x0A, 0x0F}));
    // Cleared for OBD-II too, except the permanent code.
    EXPECT_EQ(Ask({0x03}), (std::vector<uint8_t>{0x43, 0x00}));
    EXPECT_EQ(Ask({0x0A}), (std::vector<uint8_t>{0x4A, 0x01, 0x04, 0x20}));
}

TEST_F(IsoTpTester, WritableIdentifiersOutsideTheDefaultSession) {
    EXPECT_EQ(Ask({0x2E, 0xF1, 0x98, 0x41, 0x42}), (std::vector<uint8_t>{0x7F, 0x2E, 0x7F}));
    ASSERT_EQ(Ask({0x10, 0x03})[0], 0x50);
    EXPECT_EQ(Ask({0x2E, 0xF1, 0x98, 0x41, 0x42}), (std::vector<uint8_t>{0x6E, 0xF1, 0x98}));
    EXPECT_EQ(Ask({0x22, 0xF1, 0x98}), (std::vector<uint8_t>{0x62, 0xF1, 0x98, 0x41, 0x42}));
    EXPECT_EQ(Ask({0x2E, 0xF1, 0x90, 0x41, 0x42}), (std::vector<uint8_t>{0x7F, 0x2E, 0x31}));
    EXPECT_EQ(Ask({0x2E, 0xF1, 0x99, 0x26}), (std::vector<uint8_t>{0x7F, 0x2E, 0x13}));
}

TEST_F(IsoTpTester, ObdFreezeFramePendingCodesAndVehicleInformation) {
    EXPECT_EQ(Ask({0x02, 0x02, 0x00}), (std::vector<uint8_t>{0x42, 0x02, 0x00, 0x03, 0x01}));
    EXPECT_EQ(Ask({0x02, 0x0C, 0x00}), (std::vector<uint8_t>{0x42, 0x0C, 0x00, 0x21, 0x98}));  // 2150 rpm
    EXPECT_EQ(Ask({0x07}), (std::vector<uint8_t>{0x47, 0x01, 0x01, 0x71}));
    EXPECT_EQ(Ask({0x09, 0x00}), (std::vector<uint8_t>{0x49, 0x00, 0x54, 0x40, 0x00, 0x00}));
    EXPECT_EQ(Ask({0x09, 0x06}), (std::vector<uint8_t>{0x49, 0x06, 0x01, 0x1A, 0x2B, 0x3C, 0x4D}));
    const std::vector<uint8_t> name = Ask({0x09, 0x0A});
    ASSERT_EQ(name.size(), 23u);
    EXPECT_EQ(std::string(name.begin() + 3, name.begin() + 7), std::string("ECM\0", 4));
    EXPECT_EQ(std::string(name.begin() + 7, name.begin() + 21), "-EngineControl");
    ASSERT_EQ(Ask({0x04}), (std::vector<uint8_t>{0x44}));
    EXPECT_EQ(Ask({0x02, 0x02, 0x00}), (std::vector<uint8_t>{0x42, 0x02, 0x00, 0x00, 0x00}));
}

TEST(SimEcuVin, HasNoForbiddenLettersAndAValidCheckDigit) {
    const std::string vin(kVehicleVin);
    ASSERT_EQ(vin.size(), 17u);
    static const int kWeights[] = {8, 7, 6, 5, 4, 3, 2, 10, 0, 9, 8, 7, 6, 5, 4, 3, 2};
    // Transliteration of letters: A-H 1-8, J-R 1-9 without O and Q, S-Z 2-9.
    auto value = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        const std::string letters = "ABCDEFGHJKLMNPRSTUVWXYZ";
        const int values[] = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 7, 9, 2, 3, 4, 5, 6, 7, 8, 9};
        const size_t at = letters.find(c);
        EXPECT_NE(at, std::string::npos) << "forbidden character " << c;
        return at == std::string::npos ? 0 : values[at];
    };
    int sum = 0;
    for (size_t i = 0; i < vin.size(); ++i) sum += value(vin[i]) * kWeights[i];
    EXPECT_EQ(vin[8], sum % 11 == 10 ? 'X' : char('0' + sum % 11));
}

// Two flow-control filters, one per ECU, as a scan tool sets them for a functional request.
class TwoEcuTester : public IsoTpTester {
  protected:
    TwoEcuTester() {
        const SimMsg fc = Msg(ISO15765, CanId(0x7E1), ISO15765_FRAME_PAD);
        EXPECT_EQ(host.StartFilter(ch, FLOW_CONTROL_FILTER, Msg(ISO15765, CanId(0xFFFFFFFF)),
                                   Msg(ISO15765, CanId(0x7E9)), &fc),
                  0u);
    }
    // Every complete answer to a functional request within 200 ms, by the identifier it came from.
    std::map<uint32_t, std::vector<uint8_t>> AskAll(const std::vector<uint8_t>& request) {
        EXPECT_EQ(
            host.Write(ch, {Msg(ISO15765, Concat(CanId(0x7DF), request), ISO15765_FRAME_PAD)}, 200, 1).first,
            0u);
        std::map<uint32_t, std::vector<uint8_t>> answers;
        for (const SimMsg& m : host.ReadAll(ch, 8, 200))
            if (!(m.RxStatus & START_OF_MESSAGE))
                answers[ReadBE32(m.data.data())] = Payload(m);
        return answers;
    }
};

TEST_F(TwoEcuTester, FunctionalRequestsReachEngineAndTransmission) {
    auto answers = AskAll({0x01, 0x00});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0x7E9], (std::vector<uint8_t>{0x41, 0x00, 0x00, 0x08, 0x00, 0x00}));  // PID 0D only
    answers = AskAll({0x09, 0x02});
    ASSERT_EQ(answers.size(), 1u) << "only the engine reports the VIN";
    EXPECT_EQ(answers.count(0x7E8), 1u);
    // UDS: the tester-present that every ECU answers, and a service none does, silently refused.
    EXPECT_EQ(AskAll({0x3E, 0x00}).size(), 2u);
    EXPECT_TRUE(AskAll({0x85, 0x02}).empty());
}

DeviceOptions Refusing(uint32_t pid) {
    DeviceOptions o;
    o.faults.refusedPid = pid;
    return o;
}

class RefusingEcu : public IsoTpTester {
  protected:
    RefusingEcu() : IsoTpTester(Refusing(0x0D)) {}
};

TEST_F(RefusingEcu, SupportedPidIsRefusedAloneAndLeftOutOfASet) {
    EXPECT_EQ(Ask({0x01, 0x0D}), (std::vector<uint8_t>{0x7F, 0x01, 0x22}));
    const std::vector<uint8_t> r = Ask({0x01, 0x0D, 0x05});
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1], 0x05);
}

// Who answers an initialisation or a request when the ECUs are on one network only.
TEST(SimEcuNetworks, OnlyTheChosenNetworkHasEcus) {
    for (const ObdNetwork network : {ObdNetwork::kCan29, ObdNetwork::kIso9141, ObdNetwork::kIso14230}) {
        SCOPED_TRACE(int(network));
        DeviceOptions o;
        o.obdNetwork = network;
        SimHost host(o);
        host.Open();
        const uint32_t can = host.Connect(ISO15765, 0, 500000);
        ASSERT_EQ(host.StartEcuFlowControl(can), 0u);
        ASSERT_EQ(host.Write(can, {Msg(ISO15765, Concat(CanId(0x7DF), {0x01, 0x00}))}, 100, 1).first, 0u);
        EXPECT_TRUE(host.ReadAll(can, 1, 100).empty()) << "no ECU on 11-bit CAN";

        const uint32_t kLine = host.Connect(ISO14230, 0, 10400);
        const uint32_t fiveBaud =
            host.CallStatus(kCmdPassThruIoctl, Concat(BE32s({kLine, FIVE_BAUD_INIT}), {0x33}), nullptr, 5000);
        EXPECT_EQ(fiveBaud, network == ObdNetwork::kIso9141 ? 0u : uint32_t(ERR_FAILED));
        std::vector<uint8_t> req = BE32s({kLine, FAST_INIT, 1, 1});
        EncodeWireMessage(Msg(ISO14230, {0xC1, 0x33, 0xF1, 0x81}), 0, req);
        EXPECT_EQ(host.CallStatus(kCmdPassThruIoctl, req) == 0, network == ObdNetwork::kIso14230);
    }
}

TEST(SimEcuCan, TwentyNineBitIdentifiersReachTheSameEcu) {
    SimHost host;
    host.Open();
    const uint32_t ch = host.Connect(ISO15765, CAN_29BIT_ID, 500000);
    const SimMsg fc = Msg(ISO15765, CanId(0x18DA10F1), CAN_29BIT_ID);
    ASSERT_EQ(host.StartFilter(ch, FLOW_CONTROL_FILTER, Msg(ISO15765, CanId(0xFFFFFFFF)),
                               Msg(ISO15765, CanId(0x18DAF110)), &fc),
              0u);
    ASSERT_EQ(
        host.Write(ch, {Msg(ISO15765, Concat(CanId(0x18DB33F1), {0x09, 0x02}), CAN_29BIT_ID)}, 100, 1).first,
        0u);
    std::vector<SimMsg> msgs = host.ReadAll(ch, 2, 200);  // first-frame indication, then the VIN
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0].RxStatus, uint32_t(START_OF_MESSAGE | CAN_29BIT_ID));
    EXPECT_EQ(msgs[1].RxStatus, uint32_t(CAN_29BIT_ID));
    EXPECT_EQ(Payload(msgs[1]).size(), 3u + 17u);
    // An 11-bit request on this 29-bit-only channel is refused.
    EXPECT_EQ(host.Write(ch, {Msg(ISO15765, Concat(CanId(0x7DF), {0x01, 0x00}))}, 0, 0).first,
              uint32_t(ERR_INVALID_MSG));
}

TEST(SimEcuKLine, FiveBaudInitReportsPendingAtRevision4ThenObdAnswers) {
    SimHost host;
    host.Open();
    const uint32_t ch = host.Connect(ISO9141, 0, 10400);
    const size_t pendingBefore = host.pendingSeen_;
    CommandPacket p;
    ASSERT_EQ(host.CallStatus(kCmdPassThruIoctl, Concat(BE32s({ch, FIVE_BAUD_INIT}), {0x33}), &p, 5000), 0u);
    EXPECT_EQ(p.Data, (std::vector<uint8_t>{0, 0, 0, 0, 0x08, 0x08}));
    // About 2.2 s of initialisation, a status every 300 ms.
    EXPECT_GE(host.pendingSeen_ - pendingBefore, 6u);
    EXPECT_LE(host.pendingSeen_ - pendingBefore, 8u);

    ASSERT_EQ(host.StartFilter(ch, PASS_FILTER, Msg(ISO9141, {0xFF, 0xFF}), Msg(ISO9141, {0x48, 0x6B})), 0u);
    ASSERT_EQ(host.Write(ch, {Msg(ISO9141, {0x68, 0x6A, 0xF1, 0x01, 0x0D})}, 500, 1).first, 0u);
    auto msgs = host.ReadAll(ch, 1, 300);
    ASSERT_EQ(msgs.size(), 1u);
    ASSERT_EQ(msgs[0].data.size(), 7u);
    EXPECT_EQ(std::vector<uint8_t>(msgs[0].data.begin(), msgs[0].data.begin() + 5),
              (std::vector<uint8_t>{0x48, 0x6B, 0x10, 0x41, 0x0D}));
    EXPECT_EQ(msgs[0].ExtraDataIndex, 6u);  // the checksum byte
    EXPECT_EQ(msgs[0].data[6], uint8_t(std::accumulate(msgs[0].data.begin(), msgs[0].data.end() - 1, 0)));
}

TEST(SimEcuKLine, NoPendingStatusBelowRevision4AndWrongAddressFails) {
    DeviceOptions o;
    o.revision = 3;
    SimHost host(o);
    host.Open();
    const uint32_t ch = host.Connect(ISO14230, 0, 10400);
    // ERR_FAILED has to come from the device itself; a missing answer would show as 0xFFFFFFFF.
    EXPECT_EQ(host.CallStatus(kCmdPassThruIoctl, Concat(BE32s({ch, FIVE_BAUD_INIT}), {0x12}), nullptr, 5000),
              uint32_t(ERR_FAILED));
    EXPECT_EQ(host.pendingSeen_, 0u);
}

TEST(SimEcuKLine, FastInitAnswersStartCommunication) {
    SimHost host;
    host.Open();
    const uint32_t ch = host.Connect(ISO14230, 0, 10400);
    std::vector<uint8_t> req = BE32s({ch, FAST_INIT, 1, 1});
    EncodeWireMessage(Msg(ISO14230, {0xC1, 0x33, 0xF1, 0x81}), 0, req);
    CommandPacket p;
    ASSERT_EQ(host.CallStatus(kCmdPassThruIoctl, req, &p), 0u);
    ASSERT_GE(p.Data.size(), 8u);
    EXPECT_EQ(ReadBE32(p.Data.data() + 4), 1u);
    SimMsg response;
    // Skips the status and the word after it; the ECU's message starts there.
    size_t pos = 8;
    ASSERT_EQ(DecodeWireMessage(p.Data.data(), p.Data.size(), pos, response), WireDecode::kOk);
    // The last byte is the checksum: the six bytes before it add up to 0x3C3, which leaves 0xC3.
    EXPECT_EQ(response.data, (std::vector<uint8_t>{0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F, 0xC3}));

    ASSERT_EQ(host.StartFilter(ch, PASS_FILTER, Msg(ISO14230, {0x00}), Msg(ISO14230, {0x00})), 0u);
    ASSERT_EQ(host.Write(ch, {Msg(ISO14230, {0xC2, 0x33, 0xF1, 0x01, 0x0C})}, 500, 1).first, 0u);
    auto msgs = host.ReadAll(ch, 1, 300);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].data[0], 0x84);  // format byte with the length of 41 0C xx xx
    EXPECT_EQ(msgs[0].data[3], 0x41);
}

TEST(SimEcuJ1850, VpwAnswersObdAndPwmNeedsTheFunctionalAddress) {
    SimHost host;
    host.Open();
    const uint32_t vpw = host.Connect(J1850VPW, 0, 10400);
    ASSERT_EQ(host.StartFilter(vpw, PASS_FILTER, Msg(J1850VPW, {0xFF}), Msg(J1850VPW, {0x48})), 0u);
    ASSERT_EQ(host.Write(vpw, {Msg(J1850VPW, {0x68, 0x6A, 0xF1, 0x01, 0x05})}, 500, 1).first, 0u);
    auto msgs = host.ReadAll(vpw, 1, 200);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].data[3], 0x41);
    EXPECT_EQ(msgs[0].data[4], 0x05);

    const uint32_t pwm = host.Connect(J1850PWM, 0, 41600);
    ASSERT_EQ(host.StartFilter(pwm, PASS_FILTER, Msg(J1850PWM, {0x00}), Msg(J1850PWM, {0x00})), 0u);
    const SimMsg request = Msg(J1850PWM, {0x61, 0x6A, 0xF1, 0x01, 0x0D});
    ASSERT_EQ(host.Write(pwm, {request}, 500, 1).first, 0u);
    EXPECT_TRUE(host.ReadAll(pwm, 1, 100).empty());  // 0x6B is not in the lookup table yet
    // Adds the single address 0x6B. The same request is then repeated, so the table entry is the
    // only thing that differs between silence and an answer.
    ASSERT_EQ(
        host.CallStatus(kCmdPassThruIoctl, Concat(BE32s({pwm, ADD_TO_FUNCT_MSG_LOOKUP_TABLE, 1}), {0x6B})),
        0u);
    ASSERT_EQ(host.Write(pwm, {request}, 500, 1).first, 0u);
    msgs = host.ReadAll(pwm, 1, 100);
    ASSERT_EQ(msgs.size(), 1u);
    // This 0x41 is the first header byte of a PWM answer, where VPW has 0x48. The service byte
    // that the VPW check above reads at index 3 comes after the header.
    EXPECT_EQ(msgs[0].data[0], 0x41);
}

TEST(SimTraffic, RunningCarSendsBroadcastFrames) {
    DeviceOptions o;
    o.traffic = true;
    SimHost host(o);
    host.Open();
    const uint32_t ch = host.Connect(CAN, 0, 500000);
    ASSERT_EQ(host.StartFilter(ch, PASS_FILTER, Msg(CAN, CanId(0)), Msg(CAN, CanId(0))), 0u);
    host.AdvanceMs(1000);
    ReadResult r = host.Read(ch, 1000, 0);
    size_t engineFrames = 0;
    // Bytes 2 and 3 are the low half of the big-endian identifier, so this counts 0x0C9. About 100
    // frames in 1000 ms means one every 10 ms, and the last check requires frames with other
    // identifiers as well.
    for (const SimMsg& m : r.msgs) engineFrames += m.data[3] == 0xC9 && m.data[2] == 0x00;
    EXPECT_NEAR(double(engineFrames), 100, 2);
    EXPECT_GT(r.msgs.size(), 150u);
}

}  // namespace
}  // namespace qlq::sim::test
