// The USB HID port's report framing over a scripted HID link: how bytes are cut into reports, which
// input reports count, reading a report only inside Read, the output-report-length check, Flush.
#include "dataport/usb_hid_port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <vector>

#include "dataport/platform/hid_link.h"
#include "log_capture.h"

namespace qlq {
namespace {

using Report = std::vector<uint8_t>;

// An input report as the device sends it: report ID 0, length byte, payload, zero padding.
Report InputReport(const std::vector<uint8_t>& payload, int lengthByte = -1) {
    // A report is 65 bytes: ID, length byte and up to 63 payload bytes, so a longer payload would
    // be copied past the end. A lengthByte of 0 or more overrides the true count, which lets a
    // test forge a length that doesn't match the payload.
    Report r(kUsbReportSize, 0);
    r[1] = static_cast<uint8_t>(lengthByte < 0 ? payload.size() : lengthByte);
    std::copy(payload.begin(), payload.end(), r.begin() + 2);
    return r;
}

// Shared by a test and its link. It has no lock, so the link's calls must stay in the test's own
// thread.
struct HidScript {
    std::deque<Report> input;
    std::vector<Report> output;
    uint32_t outputLength = kUsbReportSize;
    int reads = 0;
    int flushes = 0;
    bool gone = false;
};

class ScriptedHidLink : public PHidLink {
  public:
    explicit ScriptedHidLink(HidScript* script) : script_(script) {}
    HidTransfer ReadReport(uint8_t* report, uint32_t* received, uint32_t) override {
        ++script_->reads;
        if (script_->gone)
            return HidTransfer::Gone;
        // An empty script fails at once and ignores the time-out, so any waiting comes from the
        // port. *received is left untouched.
        if (script_->input.empty())
            return HidTransfer::Failed;
        const Report r = script_->input.front();
        script_->input.pop_front();
        // The scripted report is copied at its own size, which may differ from 65, and the
        // caller's buffer must have room for it.
        std::copy(r.begin(), r.end(), report);
        *received = static_cast<uint32_t>(r.size());
        return HidTransfer::Done;
    }
    HidTransfer WriteReport(const uint8_t* report) override {
        if (script_->gone)
            return HidTransfer::Gone;
        script_->output.emplace_back(report, report + kUsbReportSize);
        return HidTransfer::Done;
    }
    uint32_t OutputReportLength() const override { return script_->outputLength; }
    void Flush() override { ++script_->flushes; }

  private:
    HidScript* script_;
};

class UsbHidPortTest : public DataPortLogTest {
  protected:
    void SetUp() override {
        DataPortLogTest::SetUp();
        port_.Attach(std::make_unique<ScriptedHidLink>(&script_), 0x3A5C, 0x0001, 0);
    }
    // Gives the bytes of one Read call, or an empty vector when Read returns false.
    std::vector<uint8_t> ReadOnce(uint32_t capacity, uint32_t timeoutMs = 0) {
        std::vector<uint8_t> buffer(capacity);
        uint32_t got = 0;
        if (!port_.Read(buffer.data(), capacity, &got, timeoutMs))
            return {};
        buffer.resize(got);
        return buffer;
    }

    // Declared before port_ and so destroyed after it: the link owned by the port points into this
    // script.
    HidScript script_;
    PDataPortHBXUsbHid port_{0};
};

TEST_F(UsbHidPortTest, WritesAreCutIntoReportsOf63Bytes) {
    std::vector<uint8_t> bytes(130);
    // Values run from 1 to 130, never 0, so payload can't be mistaken for the zero padding checked
    // below.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i + 1);
    ASSERT_TRUE(port_.Write(bytes.data(), 130));
    ASSERT_EQ(script_.output.size(), 3u);
    // 130 = 63 + 63 + 4. Only the last report has padding, 65 - 2 - 4 = 59 zero bytes.
    const uint8_t lengths[] = {63, 63, 4};
    size_t offset = 0;
    for (size_t i = 0; i < 3; ++i) {
        const Report& r = script_.output[i];
        EXPECT_EQ(r[0], 0);
        EXPECT_EQ(r[1], lengths[i]);
        EXPECT_EQ(Report(r.begin() + 2, r.begin() + 2 + lengths[i]),
                  Report(bytes.begin() + offset, bytes.begin() + offset + lengths[i]));
        EXPECT_TRUE(std::all_of(r.begin() + 2 + lengths[i], r.end(), [](uint8_t b) { return b == 0; }));
        offset += lengths[i];
    }
    script_.output.clear();
    // Exactly 63 bytes fill one report, with no empty one after it.
    ASSERT_TRUE(port_.Write(bytes.data(), 63));
    EXPECT_EQ(script_.output.size(), 1u);
    EXPECT_TRUE(port_.Write(bytes.data(), 0));
}

TEST_F(UsbHidPortTest, AnOutputReportLengthOtherThan65FailsEveryWrite) {
    // Set after SetUp has attached the link, so the port passes only if it asks for the length
    // later than the attach.
    script_.outputLength = 64;
    const uint8_t byte = 0x55;
    EXPECT_FALSE(port_.Write(&byte, 1));
    EXPECT_FALSE(port_.WriteByte(byte));
    EXPECT_TRUE(script_.output.empty());
    EXPECT_TRUE(
        Logged("pCapabilities->OutputReportByteLength does not match sizeof(UsbReport)! "
               "pCapabilities->OutputReportByteLength = 64 sizeof(UsbReport) = 65"));
}

TEST_F(UsbHidPortTest, MalformedReportsAreDroppedAndReadKeepsWaiting) {
    // Dropped in turn: a length byte of 0, a length byte of 64 (above 63), and a report of 64
    // bytes instead of 65, whose length byte of 1 would otherwise be valid. The fourth report ends
    // the same Read, hence 4 link reads.
    script_.input = {InputReport({1, 2}, 0), InputReport(std::vector<uint8_t>(63, 9), 64), Report(64, 1),
                     InputReport({7, 8})};
    EXPECT_EQ(ReadOnce(16, 500), (std::vector<uint8_t>{7, 8}));
    EXPECT_EQ(script_.reads, 4);
}

TEST_F(UsbHidPortTest, ASmallCapacityLeavesTheRestForTheNextReadWithoutAReport) {
    std::vector<uint8_t> payload(63);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i);
    script_.input = {InputReport(payload)};
    EXPECT_EQ(ReadOnce(10, 100), std::vector<uint8_t>(payload.begin(), payload.begin() + 10));
    const int readsAfterFirst = script_.reads;
    // The first Read took 10 of the 63 bytes. The other 53 come from the port's buffer, so the
    // link's read count stays the same.
    EXPECT_EQ(ReadOnce(100, 100), std::vector<uint8_t>(payload.begin() + 10, payload.end()));
    EXPECT_EQ(script_.reads, readsAfterFirst);
}

TEST_F(UsbHidPortTest, TimeOutZeroReadsOneReportAndItsBytesWaitForTheNextRead) {
    script_.input = {InputReport({1, 2, 3})};
    // With no time to wait, the report is fetched but the call still returns nothing; its bytes
    // are handed out by the next Read.
    EXPECT_TRUE(ReadOnce(16, 0).empty());
    EXPECT_EQ(script_.reads, 1);
    EXPECT_EQ(ReadOnce(16, 0), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(UsbHidPortTest, FlushDiscardsBufferedBytes) {
    script_.input = {InputReport({1, 2, 3, 4})};
    // Leaves 3 and 4 buffered in the port, so the flush has to drop those as well as reach the
    // link.
    EXPECT_EQ(ReadOnce(2, 100), (std::vector<uint8_t>{1, 2}));
    port_.Flush();
    EXPECT_EQ(script_.flushes, 1);
    EXPECT_TRUE(ReadOnce(16, 30).empty());
    script_.input = {InputReport({5})};
    EXPECT_EQ(ReadOnce(16, 100), (std::vector<uint8_t>{5}));
}

TEST_F(UsbHidPortTest, ARemovedDeviceEndsTheLink) {
    script_.gone = true;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ReadOnce(16, 3000).empty());
    // Far below the 3000 ms time-out: a device that is gone ends the wait instead of being polled
    // until the time runs out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(port_.LinkLostReason(), "The USB device was disconnected.");
    const uint8_t byte = 1;
    EXPECT_FALSE(port_.Write(&byte, 1));
}

TEST_F(UsbHidPortTest, IdentifierNamesTheInstanceOnlyWhenNotZero) {
    std::string id;
    EXPECT_EQ(port_.GetIdentifier(id), "hbxusbhid://VID_3A5C&PID_0001");
    // Attaching again replaces the link and the IDs without a close in between.
    port_.Attach(std::make_unique<ScriptedHidLink>(&script_), 0x3A5C, 0xF004, 2);
    EXPECT_EQ(port_.GetIdentifier(id), "hbxusbhid://VID_3A5C&PID_F004&DevInst_2");
    EXPECT_EQ(port_.GetPortName(), "HBX-USB");
    EXPECT_EQ(port_.GetPortType(), DATAPORT_TYPE_USB_HID);
}

}  // namespace
}  // namespace qlq
