#pragma once
// An opened device on a scripted peer with one connected channel, for the J2534 operation tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/hbxj2534_class.h"
#include "j2534/j2534_operations.h"
#include "qlq432/j2534.h"
#include "support/fake_device.h"

namespace qlq::testing {

constexpr uint32_t kChannel = 0x77;

class J2534Test : public ::testing::Test {
  protected:
    // Opens the device at `revision` and connects channel kChannel; the trace collected so far and
    // the writes of the open are dropped, so each test sees only its own traffic.
    void Ready(uint32_t revision = 4) {
        OpenScript script;
        script.protocolRevision = revision;
        ASSERT_EQ(STATUS_NOERROR, rig.Open(script));
        rig.peer->expectCommand(kCmdPassThruConnect).respond(StatusData(0, BE32(kChannel)));
        uint32_t channel = 0;
        ASSERT_EQ(STATUS_NOERROR, PassThruConnect(*rig.device, rig.deviceId, CAN, 0, 500000, &channel));
        ASSERT_EQ(kChannel, channel);
        rig.lines.clear();
        rig.port->writes.clear();
    }

    // The script ran to its end and every write matched its step.
    void ExpectScriptDone() {
        EXPECT_TRUE(rig.peer->Mismatches().empty()) << rig.peer->Mismatches().front();
        EXPECT_TRUE(rig.peer->Finished()) << "steps done: " << rig.peer->StepsDone();
    }

    size_t Sent() const { return rig.port->writes.size(); }
    const std::string& Text() const { return rig.device->GetLastErrorText(); }
    void TraceFlags(uint32_t flags) {
        rig.device->SetTraceCallback(&FakeDeviceRig::Collect, &rig.lines, flags);
    }

    FakeDeviceRig rig;
};

inline PassThruMsg Message(uint32_t protocolId, const Bytes& data, uint32_t txFlags = 0) {
    PassThruMsg m;
    m.ProtocolID = protocolId;
    m.TxFlags = txFlags;
    m.DataSize = static_cast<uint32_t>(data.size());
    std::copy(data.begin(), data.end(), m.Data);
    return m;
}

// The type-0 flattened form, written out field by field.
inline Bytes FullForm(const PassThruMsg& m) {
    Bytes out = {0x00};
    for (uint32_t v : {m.ProtocolID, m.RxStatus, m.TxFlags, m.Timestamp, m.DataSize, m.ExtraDataIndex})
        AppendBE32(out, v);
    out.insert(out.end(), m.Data, m.Data + m.DataSize);
    return out;
}

}  // namespace qlq::testing
