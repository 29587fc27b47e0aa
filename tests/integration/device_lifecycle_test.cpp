// Open, close and the last error through the exported library against q4sim processes, over TCP
// and UDP: the failures a device can cause, two devices at once, the device's own error text, and
// the announcement that other processes see while a device is open.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/passthru_library.h"
#include "qlq432/j2534.h"
#include "support/faulty_link.h"
#include "support/q4sim_process.h"
#include "support/shared_section.h"

namespace qlq {
namespace {

enum class Transport { kTcp, kUdp };

class LibraryTest : public ::testing::Test {
  protected:
    // The library stays loaded until the process ends, as in an application: its front end lives
    // until then, and unloading it early would make the sanitizer count that as a leak.
    static void SetUpTestSuite() {
        if (library_)
            return;
        std::string error;
        library_ = PassThruLibrary::Load(QLQ432_LIBRARY_PATH, &error).release();
        ASSERT_NE(library_, nullptr) << error;
    }

    const PassThruFunctions& api() const { return library_->api(); }

    long Open(const std::string& port, unsigned long* id) {
        return api().PassThruOpen(const_cast<char*>(port.c_str()), id);
    }

    // The description and status of PassThruGetLastError, with the terminator checked.
    std::string LastError(long* status) {
        char buffer[80];
        std::memset(buffer, 'x', sizeof buffer);
        *status = api().PassThruGetLastError(buffer);
        EXPECT_EQ(buffer[79], '\0');
        return std::string(buffer);
    }

    // A simulator whose address carries no announcement of an earlier, ended process.
    static ::testing::AssertionResult StartSim(Q4SimProcess& sim, const std::vector<std::string>& args = {}) {
        ::testing::AssertionResult started = sim.Start(args);
        if (started)
            for (const std::string& port : {sim.TcpDataPort(), sim.UdpDataPort()})
                ClearStaleSection(SHARED_SECTION_READER_PATH, SectionNameForSocketPort(port));
        return started;
    }

    static std::string PortOf(const Q4SimProcess& sim, Transport transport) {
        return transport == Transport::kTcp ? sim.TcpDataPort() : sim.UdpDataPort();
    }

    // Closes what a test left open when an assertion ended it early.
    void TearDown() override {
        for (unsigned long id : opened_) api().PassThruClose(id);
    }
    long OpenAndTrack(const std::string& port, unsigned long* id) {
        const long status = Open(port, id);
        if (status == STATUS_NOERROR)
            opened_.push_back(*id);
        return status;
    }

    static PassThruLibrary* library_;
    std::vector<unsigned long> opened_;
};

PassThruLibrary* LibraryTest::library_ = nullptr;

struct OpenFailure {
    const char* name;
    std::vector<std::string> simArgs;
    long status;           // of PassThruOpen
    long lastErrorStatus;  // of the PassThruGetLastError that follows
    const char* text;
};

const OpenFailure kOpenFailures[] = {
    {"WrongDeviceType",
     {"--device-type", "0x1201"},
     ERR_DEVICE_NOT_CONNECTED,
     STATUS_NOERROR,
     "Failed to discover device."},
    {"SilentDevice",
     {"--drop-response", "1"},
     ERR_DEVICE_NOT_CONNECTED,
     STATUS_NOERROR,
     "Failed to discover device."},
    {"SilentAfterDiscovery",
     {"--silent-after", "1"},
     ERR_FAILED,
     STATUS_NOERROR,
     "Device synchronization error."},
    {"SynchronizedAtRevision5",
     {"--sync-revision", "5"},
     ERR_FAILED,
     STATUS_NOERROR,
     "Device synchronization error."},
    {"PingMismatch", {"--bad-ping"}, ERR_FAILED, STATUS_NOERROR, "Device ping error."},
    // The device holds the description of its ERR_FAILED, but the failed instance is gone: what is
    // left is the closed instance's answer.
    {"OpenStatus7",
     {"--fail-command", "0x0050", "--fail-status", "7"},
     ERR_FAILED,
     ERR_INVALID_DEVICE_ID,
     ""},
    {"OpenStatus14",
     {"--fail-command", "0x0050", "--fail-status", "14"},
     ERR_DEVICE_IN_USE,
     STATUS_NOERROR,
     "Device returned error 14."},
};

class OpenFailures : public LibraryTest,
                     public ::testing::WithParamInterface<std::tuple<Transport, OpenFailure>> {};

TEST_P(OpenFailures, GiveTheirStatusAndText) {
    const Transport transport = std::get<0>(GetParam());
    const OpenFailure& failure = std::get<1>(GetParam());
    Q4SimProcess sim;
    ASSERT_TRUE(StartSim(sim, failure.simArgs));

    unsigned long id = 0xABCD;
    EXPECT_EQ(Open(PortOf(sim, transport), &id), failure.status);
    EXPECT_EQ(id, 0xABCDu);
    long status = -1;
    EXPECT_EQ(LastError(&status), failure.text);
    EXPECT_EQ(status, failure.lastErrorStatus);
    // Nothing of the failed device stays behind: no handle, no announcement.
    EXPECT_EQ(api().PassThruClose(0x88000000), ERR_INVALID_DEVICE_ID);
    std::vector<uint8_t> record;
    EXPECT_EQ(ReadSharedSectionInChild(SHARED_SECTION_READER_PATH,
                                       SectionNameForSocketPort(PortOf(sim, transport)), record),
              kReaderNoSection);
    EXPECT_TRUE(sim.Running());
}

INSTANTIATE_TEST_SUITE_P(Device, OpenFailures,
                         ::testing::Combine(::testing::Values(Transport::kTcp, Transport::kUdp),
                                            ::testing::ValuesIn(kOpenFailures)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == Transport::kTcp ? "Tcp" : "Udp") +
                                    std::get<1>(info.param).name;
                         });

TEST_F(LibraryTest, TcpPortWithoutListenerFailsToOpenTheDataPort) {
    LoopbackAddress address;
    ASSERT_TRUE(address.Acquire());
    unsigned long id = 0;
    EXPECT_EQ(Open("tcp://" + address.text(), &id), ERR_DEVICE_NOT_CONNECTED);
    long status = -1;
    EXPECT_EQ(LastError(&status),
              "Failed to open data port: connection to " + address.text() + ":1302 refused.");
    EXPECT_EQ(status, STATUS_NOERROR);
}

// Failed opens one after the other on one thread: each leaves its own text, never the cause of
// the open before it. "%s" stands for a loopback address where nothing listens.
struct OpenInSequence {
    const char* dataPort;
    const char* text;
};

const std::vector<OpenInSequence> kOpenSequences[] = {
    {{"tcp://%s", "Failed to open data port: connection to %s:1302 refused."},
     {"bogus", "Failed to open data port."},
     {"COM://COM3", "Failed to open data port."},
     {"tcp://", "Failed to open data port: no host given."}},
    {{"tcp://", "Failed to open data port: no host given."},
     {"udp://", "Failed to open data port: no host given."},
     {"bogus", "Failed to open data port."},
     {"tcp://%s", "Failed to open data port: connection to %s:1302 refused."}},
};

TEST_F(LibraryTest, EachFailedOpenOfASequenceTellsItsOwnCause) {
    LoopbackAddress address;
    ASSERT_TRUE(address.Acquire());
    const auto filled = [&](const char* pattern) {
        std::string text = pattern;
        const size_t at = text.find("%s");
        return at == std::string::npos ? text : text.replace(at, 2, address.text());
    };
    for (const std::vector<OpenInSequence>& sequence : kOpenSequences) {
        for (const OpenInSequence& open : sequence) {
            SCOPED_TRACE(filled(open.dataPort));
            unsigned long id = 0;
            EXPECT_EQ(Open(filled(open.dataPort), &id), ERR_DEVICE_NOT_CONNECTED);
            long status = -1;
            EXPECT_EQ(LastError(&status), filled(open.text));
        }
    }
}

TEST_F(LibraryTest, TwoHundredOpenCloseCyclesOverAFaultyLinkAllSucceed) {
    Q4SimProcess sim;
    ASSERT_TRUE(StartSim(sim, kFaultyLinkArgs));
    for (int cycle = 0; cycle < 200; ++cycle) {
        unsigned long id = 0;
        long status = -1;
        ASSERT_EQ(OpenAndTrack(sim.TcpDataPort(), &id), STATUS_NOERROR)
            << "cycle " << cycle << ": " << LastError(&status);
        // Each close frees the slot that the next open takes again.
        ASSERT_EQ(id, 0x88000000u) << "cycle " << cycle;
        ASSERT_EQ(api().PassThruClose(id), STATUS_NOERROR) << "cycle " << cycle;
        opened_.clear();
    }
}

class Lifecycle : public LibraryTest, public ::testing::WithParamInterface<Transport> {};

TEST_P(Lifecycle, TwoDevicesOpenAtOnceAndAreAnnouncedUntilClosed) {
    Q4SimProcess first, second;
    ASSERT_TRUE(StartSim(first));
    ASSERT_TRUE(StartSim(second));
    const std::string firstPort = PortOf(first, GetParam()), secondPort = PortOf(second, GetParam());

    unsigned long firstId = 0, secondId = 0;
    ASSERT_EQ(OpenAndTrack(firstPort, &firstId), STATUS_NOERROR);
    ASSERT_EQ(OpenAndTrack(secondPort, &secondId), STATUS_NOERROR);
    EXPECT_EQ(firstId, 0x88000000u);
    EXPECT_EQ(secondId, 0x88010000u);

    std::vector<uint8_t> record;
    ASSERT_EQ(
        ReadSharedSectionInChild(SHARED_SECTION_READER_PATH, SectionNameForSocketPort(firstPort), record),
        kReaderFound);
    EXPECT_TRUE(IsQ4SimDefaultRecord(record));
    ASSERT_EQ(
        ReadSharedSectionInChild(SHARED_SECTION_READER_PATH, SectionNameForSocketPort(secondPort), record),
        kReaderFound);
    EXPECT_TRUE(IsQ4SimDefaultRecord(record));

    EXPECT_EQ(api().PassThruClose(firstId), STATUS_NOERROR);
    EXPECT_EQ(
        ReadSharedSectionInChild(SHARED_SECTION_READER_PATH, SectionNameForSocketPort(firstPort), record),
        kReaderNoSection);
    EXPECT_EQ(api().PassThruClose(firstId), ERR_INVALID_DEVICE_ID);
    // The second device is untouched by the first one's close, and the freed slot is reused.
    unsigned long reopenedId = 0;
    ASSERT_EQ(OpenAndTrack(firstPort, &reopenedId), STATUS_NOERROR);
    EXPECT_EQ(reopenedId, 0x88000000u);
    EXPECT_EQ(api().PassThruClose(secondId), STATUS_NOERROR);
    EXPECT_EQ(api().PassThruClose(reopenedId), STATUS_NOERROR);
    EXPECT_EQ(
        ReadSharedSectionInChild(SHARED_SECTION_READER_PATH, SectionNameForSocketPort(secondPort), record),
        kReaderNoSection);
}

// A second open of a port that this process already has open would take the device from the first
// handle: it is refused with a text that names the port, and the first handle keeps working.
TEST_P(Lifecycle, ASecondOpenOfAnOpenPortIsRefusedAndTheFirstHandleKeepsWorking) {
    Q4SimProcess sim;
    ASSERT_TRUE(StartSim(sim));
    const std::string port = PortOf(sim, GetParam());
    unsigned long firstId = 0, secondId = 0;
    ASSERT_EQ(OpenAndTrack(port, &firstId), STATUS_NOERROR);
    EXPECT_EQ(OpenAndTrack(port, &secondId), ERR_DEVICE_IN_USE);
    long status = -1;
    EXPECT_EQ(LastError(&status), "Data port " + port + " is already open in this process.");
    char firmware[80], dll[80], apiVersion[80];
    EXPECT_EQ(api().PassThruReadVersion(firstId, firmware, dll, apiVersion), STATUS_NOERROR);
}

TEST_P(Lifecycle, LastErrorFetchesTheDevicesOwnTextCutTo79Bytes) {
    std::string text;
    for (int i = 0; text.size() < 120; ++i) text += "device-text-" + std::to_string(i) + " ";
    text.resize(120);
    Q4SimProcess sim;
    // PASS_THRU_READ_VERSION answered with ERR_FAILED.
    ASSERT_TRUE(StartSim(sim, {"--fail-command", "0x005B", "--fail-status", "7", "--fail-text", text}));
    unsigned long id = 0;
    ASSERT_EQ(OpenAndTrack(PortOf(sim, GetParam()), &id), STATUS_NOERROR);

    char firmware[80] = {}, dll[80] = {}, apiVersion[80] = {};
    EXPECT_EQ(api().PassThruReadVersion(id, firmware, dll, apiVersion), ERR_FAILED);
    long status = -1;
    EXPECT_EQ(LastError(&status), text.substr(0, 79));
    EXPECT_EQ(status, STATUS_NOERROR);
    // The text is not kept: asking again asks the device again, which still has it.
    EXPECT_EQ(LastError(&status), text.substr(0, 79));
    EXPECT_EQ(status, STATUS_NOERROR);

    // A failure of the library's own replaces it.
    EXPECT_EQ(api().PassThruReadVersion(id, nullptr, dll, apiVersion), ERR_NULL_PARAMETER);
    EXPECT_EQ(LastError(&status), "NULL parameter passed to API.");
    EXPECT_EQ(api().PassThruClose(id), STATUS_NOERROR);
}

TEST_P(Lifecycle, CloseOfASilentDeviceFailsButFreesTheHandle) {
    Q4SimProcess sim;
    // Six answers open the device; the close gets none.
    ASSERT_TRUE(StartSim(sim, {"--silent-after", "6"}));
    unsigned long id = 0;
    ASSERT_EQ(OpenAndTrack(PortOf(sim, GetParam()), &id), STATUS_NOERROR);
    EXPECT_EQ(api().PassThruClose(id), ERR_FAILED);
    long status = -1;
    EXPECT_EQ(LastError(&status), "");
    EXPECT_EQ(status, STATUS_NOERROR);
    EXPECT_EQ(api().PassThruClose(id), ERR_INVALID_DEVICE_ID);
    std::vector<uint8_t> record;
    EXPECT_EQ(ReadSharedSectionInChild(SHARED_SECTION_READER_PATH,
                                       SectionNameForSocketPort(PortOf(sim, GetParam())), record),
              kReaderNoSection);
}

INSTANTIATE_TEST_SUITE_P(Device, Lifecycle, ::testing::Values(Transport::kTcp, Transport::kUdp),
                         [](const auto& info) { return info.param == Transport::kTcp ? "Tcp" : "Udp"; });

}  // namespace
}  // namespace qlq
