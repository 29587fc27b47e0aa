#pragma once
// An opened device on a scripted peer with one connected channel, for the vendor IOCTL tests. Every
// IOCTL goes through the dispatch over the vendor table, so the routing is exercised with the handler.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "device/hbxj2534_class.h"
#include "device/ioctl_call.h"
#include "qlq432/j2534.h"
#include "qlq432/j2534_vendor.h"
#include "support/fake_device.h"
#include "vendor_ioctls/vendor_ioctls.h"

namespace qlq::testing {

constexpr uint32_t kChannel = 0x77;

class VendorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(STATUS_NOERROR, rig.Open());
        // The channel as a connect leaves it: the vendor handlers only look it up.
        rig.device->Channels().push_back(ChannelRecord{kChannel, CAN, 0});
        rig.lines.clear();
        rig.port->writes.clear();
    }

    uint32_t Ioctl(uint32_t id, uint32_t ioctlId, void* input = nullptr, void* output = nullptr) {
        return DispatchIoctl(*rig.device, {VendorIoctlTable()}, id, ioctlId, input, output);
    }
    uint32_t DeviceIoctl(uint32_t ioctlId, void* input = nullptr, void* output = nullptr) {
        return Ioctl(rig.deviceId, ioctlId, input, output);
    }
    uint32_t ChannelIoctl(uint32_t ioctlId, void* input = nullptr, void* output = nullptr) {
        return Ioctl(kChannel, ioctlId, input, output);
    }

    // The PASS_THRU_IOCTL request data the library must send: ID, IoctlID, payload.
    static Bytes Request(uint32_t id, uint32_t ioctlId, const Bytes& payload = {}) {
        return Concat({BE32(id), BE32(ioctlId), payload});
    }
    // Scripts one PASS_THRU_IOCTL with exactly this request data, answered with `response`.
    void Expect(const Bytes& request, const Bytes& response) {
        rig.peer->expectCommand(kCmdPassThruIoctl, request).respond(response);
    }
    void ExpectScriptDone() {
        EXPECT_TRUE(rig.peer->Mismatches().empty()) << rig.peer->Mismatches().front();
        EXPECT_TRUE(rig.peer->Finished()) << "steps done: " << rig.peer->StepsDone();
    }

    size_t Sent() const { return rig.port->writes.size(); }
    const std::string& Text() const { return rig.device->GetLastErrorText(); }

    FakeDeviceRig rig;
};

// A zero-terminated text as answer bytes.
inline Bytes Text0(const std::string& text) {
    Bytes out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

inline Bytes Words(std::initializer_list<uint32_t> words) {
    Bytes out;
    for (uint32_t w : words) AppendBE32(out, w);
    return out;
}

// Counting words 1, 2, 3, ... as answer bytes.
inline Bytes CountingWords(uint32_t count, uint32_t first = 1) {
    Bytes out;
    for (uint32_t i = 0; i < count; ++i) AppendBE32(out, first + i);
    return out;
}

template <typename Record>
Record Filled(uint8_t byte) {
    Record record;
    std::memset(&record, byte, sizeof record);
    return record;
}

}  // namespace qlq::testing
