// Which USB device an open reaches, under Wine beside the fake setupapi.dll, winusb.dll and hid.dll
// (QLQ_FAKE_USB_DEVICES from the ctest entry): the WinUSB filters (IDs, instance text compared
// exactly, an interface without a bulk OUT pipe skipped) and HID instances past the first.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dataport/data_port.h"
#include "dataport/usb_hid_port.h"
#include "dataport/usb_search.h"
#include "dataport/winusb_port.h"

namespace qlq {
namespace {

// The entry's WinUSB devices: an IN-only Q4 at 1-3, a Q4 at "Ab-4" with product ID 0004.
struct WinUsbCase {
    const char* name;
    int32_t vendorId;
    int32_t productId;
    const char* instance;
    const char* opened;  // the instance that opens; null: the open fails
};

class WinUsbOpen : public ::testing::TestWithParam<WinUsbCase> {};

TEST_P(WinUsbOpen, ReachesTheDeviceTheFiltersName) {
    const WinUsbCase& c = GetParam();
    PDataPortWinUsb port(0);
    const bool opened = port.OpenPort(kFamilyInterfaceGuid, c.vendorId, c.productId, c.instance);
    if (c.opened == nullptr) {
        EXPECT_FALSE(opened);
        return;
    }
    ASSERT_TRUE(opened);
    std::string identifier;
    EXPECT_NE(port.GetIdentifier(identifier).find(std::string("&DevInst:[") + c.opened + "]"),
              std::string::npos)
        << identifier;
    port.ClosePort();
}

INSTANTIATE_TEST_SUITE_P(
    Filters, WinUsbOpen,
    ::testing::Values(WinUsbCase{"AnyDeviceSkipsTheInOnlyInterface", -1, -1, "", "Ab-4"},
                      WinUsbCase{"InOnlyInterfaceByInstance", -1, -1, "1-3", nullptr},
                      WinUsbCase{"InstanceInItsOwnCase", -1, -1, "Ab-4", "Ab-4"},
                      WinUsbCase{"InstanceInAnotherCase", -1, -1, "ab-4", nullptr},
                      WinUsbCase{"VendorAndProduct", 0x3A5C, 0x0004, "", "Ab-4"},
                      WinUsbCase{"ProductOfTheInOnlyOneOnly", 0x3A5C, 0x0002, "", nullptr},
                      WinUsbCase{"OtherVendor", 0x1234, -1, "", nullptr},
                      WinUsbCase{"IdsAndInstanceMustAllMatch", 0x3A5C, 0x0002, "Ab-4", nullptr}),
    [](const ::testing::TestParamInfo<WinUsbCase>& info) { return std::string(info.param.name); });

// The data port log, from every thread.
class SharedLog {
  public:
    SharedLog() { SetDataPortLogCallback(&SharedLog::Collect, this); }
    ~SharedLog() { SetDataPortLogCallback(nullptr, nullptr); }
    bool Has(const std::string& start) {
        std::lock_guard<std::mutex> guard(lock_);
        for (const std::string& line : lines_)
            if (line.rfind(start, 0) == 0)
                return true;
        return false;
    }

  private:
    static void Collect(void* log, std::string_view line) {
        auto* self = static_cast<SharedLog*>(log);
        std::lock_guard<std::mutex> guard(self->lock_);
        self->lines_.emplace_back(line);
    }
    std::mutex lock_;
    std::vector<std::string> lines_;
};

// A write of 1 MiB while another thread keeps reading: the worker lets go of its queued read for
// it (the read is aborted, not lost), the write goes out, the reads return as before, and the
// worker queues reads again afterwards.
TEST(WinUsbLargeWrite, PausesTheWorkerWhileAnotherThreadReads) {
    SharedLog log;
    PDataPortWinUsb port(0);
    ASSERT_TRUE(port.OpenPort(kFamilyInterfaceGuid, 0x3A5C, 0x0004, ""));
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        uint8_t buffer[256];
        uint32_t received = 0;
        while (!stop) {
            port.Read(buffer, sizeof buffer, &received, 20);
            ++reads;
        }
    });
    while (reads < 3) Sleep(1);
    // Zero bytes: the simulator takes them as noise between packets.
    const std::vector<uint8_t> large(kWinUsbLargeWrite, 0);
    EXPECT_TRUE(port.WritePipeWithTimeout(large.data(), static_cast<uint32_t>(large.size()), 5000));
    const int readsAfterWrite = reads;
    while (reads < readsAfterWrite + 3) Sleep(1);
    stop = true;
    reader.join();
    EXPECT_TRUE(log.Has("WinUSB: WinUsb_ReadPipe() aborted [bLargeWritePending = 1]"));
    EXPECT_FALSE(port.LinkLost());
    port.ClosePort();
}

// Two HID Q4s with product ID 0001 and one with 0002: instance n is the n-th device of the IDs asked
// for, counted from 0, and there is none past the last.
TEST(HidOpen, InstanceNIsTheNthDeviceOfTheIds) {
    struct Case {
        uint32_t productId;
        uint32_t instance;
        bool opens;
    };
    for (const Case& c : {Case{0x0001, 0, true}, Case{0x0001, 1, true}, Case{0x0001, 2, false},
                          Case{0x0002, 0, true}, Case{0x0002, 1, false}}) {
        SCOPED_TRACE(testing::Message() << "PID " << c.productId << " instance " << c.instance);
        PDataPortHBXUsbHid port(0);
        EXPECT_EQ(port.OpenPort(0x3A5C, c.productId, c.instance), c.opens);
        port.ClosePort();
    }
}

}  // namespace
}  // namespace qlq
