// The J2534 operations against the simulated device: the same bytes a real session puts on the
// link, answered by an independent implementation of the device side.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/ioctl_dispatch.h"
#include "device/hbxj2534_class.h"
#include "j2534/ioctl_records.h"
#include "j2534/j2534_operations.h"
#include "q4sim/foundation/sim_clock.h"
#include "q4sim/protocol/device_engine.h"
#include "qlq432/j2534.h"

namespace qlq {
namespace {

// One time line for both sides: the host's clock reads the simulator's, and every wait of the host
// runs the simulated device forward.
class SimLink : public DeviceClock {
  public:
    // The engine is given simClock, which is declared before it and is therefore already
    // constructed. Keep the two members in that order.
    explicit SimLink(const sim::DeviceOptions& options) : engine(options, simClock) {
        // The callback captures this, so a SimLink must stay at its address for as long as the
        // engine can produce output. Bytes are appended in the order sent and wait in inbox until
        // the port reads them.
        engine.SetOutput([this](const uint8_t* b, size_t n, bool) { inbox.insert(inbox.end(), b, b + n); });
    }
    uint64_t NowMs() override { return simClock.NowUs() / 1000; }
    void SleepMs(uint32_t ms) override { Run(ms); }
    // Time advances in steps of one millisecond with a poll after each, so work that falls due
    // during a long wait is done at its own time and not in one lump at the end.
    void Run(uint32_t ms) {
        for (uint32_t i = 0; i < ms; ++i) {
            simClock.AdvanceMs(1);
            engine.Poll();
        }
    }

    sim::ManualClock simClock;
    sim::DeviceEngine engine;
    std::vector<uint8_t> inbox;  // device to host, not yet read
};

class SimPort : public PDataPort {
  public:
    explicit SimPort(SimLink& link) : PDataPort(0), link_(link) {}
    int32_t GetPortType() const override { return DATAPORT_TYPE_TCP; }
    std::string GetPortName() const override { return "SIM"; }
    std::string& GetIdentifier(std::string& identifier) const override {
        identifier = "tcp://127.0.0.1:1302";
        return identifier;
    }
    bool ReadByte(uint8_t* byte, uint32_t timeoutMs) override {
        uint32_t n = 0;
        return Read(byte, 1, &n, timeoutMs) && n == 1;
    }
    bool WriteByte(uint8_t byte) override { return Write(&byte, 1); }
    bool Read(uint8_t* buffer, uint32_t capacity, uint32_t* received, uint32_t timeoutMs) override {
        link_.engine.Poll();
        for (uint32_t waited = 0; link_.inbox.empty() && waited < timeoutMs; ++waited) link_.Run(1);
        if (link_.inbox.empty())
            return false;
        const uint32_t n = std::min<uint32_t>(capacity, static_cast<uint32_t>(link_.inbox.size()));
        std::copy(link_.inbox.begin(), link_.inbox.begin() + n, buffer);
        link_.inbox.erase(link_.inbox.begin(), link_.inbox.begin() + n);
        *received = n;
        return true;
    }
    bool Write(const uint8_t* buffer, uint32_t length) override {
        link_.engine.Receive(buffer, length);
        return true;
    }
    bool Flush() override {
        link_.inbox.clear();
        return true;
    }
    void ClosePort() override {}

  private:
    SimLink& link_;
};

PassThruMsg Frame(uint32_t protocol, std::vector<uint8_t> data, uint32_t txFlags = 0) {
    PassThruMsg m;
    m.ProtocolID = protocol;
    m.TxFlags = txFlags;
    m.DataSize = static_cast<uint32_t>(data.size());
    std::copy(data.begin(), data.end(), m.Data);
    return m;
}

// One combination of protocol revision, layout of the read reply (0 counted, 1 listed) and the
// flattened form the device uses for its messages.
struct SessionCase {
    const char* name;
    uint32_t revision;
    uint32_t responseType;
    uint32_t flattenType;
};

class Session : public ::testing::TestWithParam<SessionCase> {
  protected:
    void SetUp() override {
        sim::DeviceOptions options;
        options.revision = GetParam().revision;
        options.readMsgsResponseType = GetParam().responseType;
        options.outputFlattenType = GetParam().flattenType;
        options.busTiming = false;
        // The link must exist before the environment is filled, which takes a plain pointer to it
        // as the host's clock.
        link = std::make_unique<SimLink>(options);
        DeviceEnvironment environment;
        environment.clock = link.get();
        // The port name and number are ignored: whatever the host asks to open leads to the one
        // simulated device.
        environment.createDataPort = [this](const std::string&, uint32_t) -> std::unique_ptr<PDataPort> {
            return std::make_unique<SimPort>(*link);
        };
        device = std::make_unique<HBXJ2534Class>(environment);
        ASSERT_EQ(STATUS_NOERROR, device->PassThruOpen("tcp://127.0.0.1", kTargetQuillonQ4, 0, &deviceId));
        // Makes sure the revision under test was really negotiated. Otherwise the cases could all
        // run the same protocol and still pass.
        ASSERT_EQ(GetParam().revision, device->GetProtocolRevision());
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, when device may not have been created yet.
        if (device)
            device->PassThruClose(deviceId);
    }

    // Reads until `want` messages came or a second of device time passed.
    std::vector<PassThruMsg> ReadSome(uint32_t channel, uint32_t want) {
        std::vector<PassThruMsg> got;
        for (int attempt = 0; attempt < 10 && got.size() < want; ++attempt) {
            std::vector<PassThruMsg> buffer(want - got.size());
            uint32_t count = static_cast<uint32_t>(buffer.size());
            const uint32_t status = PassThruReadMsgs(*device, channel, buffer.data(), &count, 100);
            EXPECT_TRUE(status == STATUS_NOERROR || status == ERR_BUFFER_EMPTY || status == ERR_TIMEOUT)
                << status;
            got.insert(got.end(), buffer.begin(), buffer.begin() + count);
        }
        return got;
    }

    // Declared before device so that it is destroyed after it: the device's clock and ports refer
    // to the link until the end.
    std::unique_ptr<SimLink> link;
    std::unique_ptr<HBXJ2534Class> device;
    uint32_t deviceId = 0;
};

TEST_P(Session, DeviceCallsAndALoopbackCanChannel) {
    char firmware[80], dll[80], api[80];
    ASSERT_EQ(STATUS_NOERROR, PassThruReadVersion(*device, deviceId, firmware, dll, api));
    EXPECT_EQ("Q4SIM 1.4.2", std::string(firmware));
    uint32_t millivolts = 0;
    ASSERT_EQ(STATUS_NOERROR, PassThruIoctl(*device, deviceId, READ_VBATT, nullptr, &millivolts));
    EXPECT_EQ(12600u, millivolts);

    uint32_t channel = 0;
    ASSERT_EQ(STATUS_NOERROR, PassThruConnect(*device, deviceId, CAN, 0, 500000, &channel));
    SConfig set[1] = {{LOOPBACK, 1}};
    SConfigList setList{1, set};
    ASSERT_EQ(STATUS_NOERROR, PassThruIoctl(*device, channel, SET_CONFIG, &setList, nullptr));
    SConfig get[2] = {{LOOPBACK, 0}, {DATA_RATE, 0}};
    SConfigList getList{2, get};
    ASSERT_EQ(STATUS_NOERROR, PassThruIoctl(*device, channel, GET_CONFIG, &getList, nullptr));
    EXPECT_EQ(1u, get[0].Value);
    EXPECT_EQ(500000u, get[1].Value);

    const PassThruMsg all = Frame(CAN, {0, 0, 0, 0});
    uint32_t filter = 0;
    ASSERT_EQ(STATUS_NOERROR,
              PassThruStartMsgFilter(*device, channel, PASS_FILTER, &all, &all, nullptr, &filter));

    // Enough frames for two write requests; loopback hands every one back.
    std::vector<PassThruMsg> frames;
    for (uint32_t i = 0; i < 600; ++i)
        frames.push_back(Frame(CAN, {0, 0, 0x01, 0x23, uint8_t(i), uint8_t(i >> 8), 0xAA, 0x55}));
    uint32_t count = static_cast<uint32_t>(frames.size());
    ASSERT_EQ(STATUS_NOERROR, PassThruWriteMsgs(*device, channel, frames.data(), &count, 1000));
    EXPECT_EQ(600u, count);
    const std::vector<PassThruMsg> echoed = ReadSome(channel, 600);
    ASSERT_EQ(600u, echoed.size());
    for (uint32_t i = 0; i < 600; ++i) {
        ASSERT_EQ(8u, echoed[i].DataSize);
        EXPECT_EQ(uint8_t(i), echoed[i].Data[4]);
        EXPECT_EQ(uint8_t(i >> 8), echoed[i].Data[5]);
    }

    uint32_t periodic = 0;
    const PassThruMsg tick = Frame(CAN, {0, 0, 0x07, 0xDF, 0x02, 0x3E, 0x80});
    ASSERT_EQ(STATUS_NOERROR, PassThruStartPeriodicMsg(*device, channel, &tick, &periodic, 100));
    link->Run(1000);
    const std::vector<PassThruMsg> ticks = ReadSome(channel, 5);
    EXPECT_EQ(5u, ticks.size());
    EXPECT_EQ(STATUS_NOERROR, PassThruStopPeriodicMsg(*device, channel, periodic));
    EXPECT_EQ(STATUS_NOERROR, PassThruIoctl(*device, channel, CLEAR_RX_BUFFER, nullptr, nullptr));
    EXPECT_EQ(STATUS_NOERROR, PassThruStopMsgFilter(*device, channel, filter));
    EXPECT_EQ(STATUS_NOERROR, PassThruDisconnect(*device, channel));
}

TEST_P(Session, Iso15765RequestToTheEcu) {
    uint32_t channel = 0;
    ASSERT_EQ(STATUS_NOERROR, PassThruConnect(*device, deviceId, ISO15765, 0, 500000, &channel));
    const PassThruMsg mask = Frame(ISO15765, {0xFF, 0xFF, 0xFF, 0xFF});
    const PassThruMsg pattern = Frame(ISO15765, {0, 0, 0x07, 0xE8});
    const PassThruMsg flow = Frame(ISO15765, {0, 0, 0x07, 0xE0});
    uint32_t filter = 0;
    ASSERT_EQ(STATUS_NOERROR,
              PassThruStartMsgFilter(*device, channel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &filter));
    // Vehicle information: the VIN comes back in several frames, reassembled by the device.
    const PassThruMsg request = Frame(ISO15765, {0, 0, 0x07, 0xE0, 0x09, 0x02});
    uint32_t count = 1;
    ASSERT_EQ(STATUS_NOERROR, PassThruWriteMsgs(*device, channel, &request, &count, 500));
    ASSERT_EQ(1u, count);
    bool vin = false;
    for (const PassThruMsg& m : ReadSome(channel, 3))
        if (m.DataSize > 20 && m.Data[4] == 0x49 && m.Data[5] == 0x02)
            vin = true;
    EXPECT_TRUE(vin);
}

// The response type matters from revision 3 on, so the first two cases leave it at 0. Revision 4
// runs with both layouts, and each case uses a different flattened form, so that the host's parser
// meets five of them.
INSTANTIATE_TEST_SUITE_P(
    Revisions, Session,
    ::testing::Values(SessionCase{"Revision1Type0", 1, 0, 0}, SessionCase{"Revision2Type4", 2, 0, 4},
                      SessionCase{"Revision3Listed", 3, 1, 2}, SessionCase{"Revision4Counted", 4, 0, 7},
                      SessionCase{"Revision4Listed", 4, 1, 6}),
    [](const ::testing::TestParamInfo<SessionCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qlq
