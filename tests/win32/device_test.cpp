// qlq432.dll as a Windows application meets it, against a simulator that scripts/wine-e2e started
// on the address in QLQ_Q4SIM_ADDRESS: open and close over TCP and UDP, the announcement seen by a
// second process while the device is open, and the last error of a refused close.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/passthru_library.h"
#include "qlq432/j2534.h"
#include "support/shared_section.h"
#include "win32/kept_library.h"

namespace qlq {
namespace {

class WineDevice : public ::testing::TestWithParam<const char*> {
  protected:
    static void SetUpTestSuite() {
        std::string error;
        library_ = KeptLibrary(&error);
        ASSERT_NE(library_, nullptr) << error;
    }
    void SetUp() override {
        const char* address = std::getenv("QLQ_Q4SIM_ADDRESS");
        ASSERT_NE(address, nullptr) << "run through scripts/wine-e2e, which starts the simulator";
        port_ = std::string(GetParam()) + address;
    }

    const PassThruFunctions& api() const { return library_->api(); }
    std::string LastError() {
        char buffer[80];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(api().PassThruGetLastError(buffer), STATUS_NOERROR);
        EXPECT_EQ(buffer[79], '\0');
        return buffer;
    }

    static const PassThruLibrary* library_;
    std::string port_;
};

const PassThruLibrary* WineDevice::library_ = nullptr;

TEST_P(WineDevice, OpensAndClosesTheSimulatedDevice) {
    unsigned long id = 0;
    ASSERT_EQ(api().PassThruOpen(const_cast<char*>(port_.c_str()), &id), STATUS_NOERROR) << LastError();
    EXPECT_EQ(id, 0x88000000u);

    std::vector<uint8_t> record;
    EXPECT_EQ(ReadSharedSectionInChild(SHARED_SECTION_READER_NAME, SectionNameForSocketPort(port_), record),
              kReaderFound);
    EXPECT_TRUE(IsQ4SimDefaultRecord(record));

    EXPECT_EQ(api().PassThruClose(id), STATUS_NOERROR);
    EXPECT_EQ(ReadSharedSectionInChild(SHARED_SECTION_READER_NAME, SectionNameForSocketPort(port_), record),
              kReaderNoSection);
    EXPECT_EQ(api().PassThruClose(id), ERR_INVALID_DEVICE_ID);
    EXPECT_EQ(LastError(), "Invalid DeviceID!");
}

INSTANTIATE_TEST_SUITE_P(Socket, WineDevice, ::testing::Values("tcp://", "udp://"), [](const auto& info) {
    return std::strcmp(info.param, "tcp://") == 0 ? "Tcp" : "Udp";
});

}  // namespace
}  // namespace qlq
