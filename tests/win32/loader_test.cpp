/*
 * Loads the pass-thru library once for the whole suite and checks it from outside, through its
 * exports. The tests share that one instance, so each text read back by LastError is expected to
 * belong to the call made just before it. Most checks go through the resolved functions of api(),
 * while the export test uses the direct lookups.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/passthru_library.h"
#include "qlq432/j2534.h"

namespace qlq {
namespace {

class LoadedLibrary : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string error;
        // release() hands ownership to the static pointer, so TearDownTestSuite has to delete it.
        library_ = PassThruLibrary::Load(QLQ432_LIBRARY_NAME, &error).release();
        ASSERT_NE(library_, nullptr) << error;
    }
    static void TearDownTestSuite() {
        delete library_;
        library_ = nullptr;
    }

    const PassThruFunctions& api() { return library_->api(); }

    std::string LastError(long expectedStatus = STATUS_NOERROR) {
        char buffer[80];
        // Filling the buffer first means that a terminator found at index 79 was written by the
        // library.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(api().PassThruGetLastError(buffer), expectedStatus);
        EXPECT_EQ(buffer[79], '\0');
        return buffer;
    }

    static PassThruLibrary* library_;
};

PassThruLibrary* LoadedLibrary::library_ = nullptr;

TEST_F(LoadedLibrary, ExportsEveryFunctionByNameAndTheStandardOnesByOrdinal) {
    for (const PassThruExport& entry : kPassThruExports) {
        SCOPED_TRACE(entry.name);
        // The name is the reference here: the ordinal has to lead to the same address, for example
        // 14 to PassThruIoctl.
        const ExportAddress byName = library_->ExportByName(entry.name);
        ASSERT_NE(byName, nullptr);
        EXPECT_EQ(library_->ExportByOrdinal(entry.ordinal), byName);
    }
    // Nothing is exported at the unassigned ordinals between the two groups.
    EXPECT_EQ(library_->ExportByOrdinal(15), nullptr);
    EXPECT_EQ(library_->ExportByOrdinal(99), nullptr);
}

TEST_F(LoadedLibrary, FrontEndRefusesInvalidHandles) {
    EXPECT_EQ(api().PassThruClose(0x12345678), ERR_INVALID_DEVICE_ID);
    EXPECT_EQ(LastError(), "Invalid DeviceID!");

    unsigned long channel = 0;
    EXPECT_EQ(api().PassThruConnect(0x12000000, CAN, 0, 500000, &channel), ERR_INVALID_DEVICE_ID);
    EXPECT_EQ(LastError(), "Invalid DeviceID!");

    PASSTHRU_MSG message = {};
    unsigned long count = 1;
    EXPECT_EQ(api().PassThruReadMsgs(0x88000001, &message, &count, 0), ERR_INVALID_CHANNEL_ID);
    EXPECT_EQ(LastError(), "Invalid ChannelID!");
}

TEST_F(LoadedLibrary, OpenWithoutDeviceFailsHonestly) {
    // The arbitrary start value shows whether a failed open leaves the caller's id untouched.
    unsigned long id = 0xABCD;
    EXPECT_EQ(api().PassThruOpen(nullptr, &id), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(id, 0xABCDu);
    EXPECT_EQ(LastError(), "Failed to open data port and discover device.");
}

}  // namespace
}  // namespace qlq
