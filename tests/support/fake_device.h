#pragma once
// A device instance wired to a scripted peer on simulated time, for the tests of every subsystem
// that talks to the device.
//
//   FakeDeviceRig rig;
//   ASSERT_EQ(STATUS_NOERROR, rig.Open());           // scripts and runs a whole successful open
//   rig.peer->expectCommand(kCmdPassThruConnect).respond(StatusData(0, BE32(0x77)));
//   uint32_t channel = 0;
//   EXPECT_EQ(STATUS_NOERROR, PassThruConnect(*rig.device, rig.deviceId, CAN, 0, 500000, &channel));
//   EXPECT_TRUE(rig.HasLine("PassThruConnect() Sending PASS_THRU_CONNECT command..."));
//   EXPECT_TRUE(rig.peer->Mismatches().empty());
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dataport/open_failure.h"
#include "device/hbxj2534_class.h"
#include "support/fake_data_port.h"

namespace qlq::testing {

// What the scripted device answers during an open.
struct OpenScript {
    uint32_t protocolRevision = 4;  // DISCOVER and SYNCHRONIZE answers
    uint32_t deviceType = 0x3001;
    uint32_t commTypes = 0x0000003F;
    uint32_t deviceId = 0x00000123;  // PASS_THRU_OPEN answer
    std::string model = "Q4";
    std::string serial = "SN0001";
    std::string product = "Quillon Q4";
};

inline Bytes TextField(const std::string& text, size_t width) {
    Bytes out(width, 0);
    std::copy_n(text.begin(), std::min(width, text.size()), out.begin());
    return out;
}

inline Bytes DiscoverResponseData(const OpenScript& s) {
    return Concat({BE32(s.protocolRevision), BE32(s.commTypes), BE32(s.deviceType), TextField(s.model, 32),
                   TextField(s.serial, 32), TextField(s.product, 32)});
}

inline Bytes ProductInfoData(const OpenScript& s) {
    return Concat({BE32(0x39DEA572), TextField("Quillon", 64), TextField(s.product, 32),
                   TextField(s.model, 32), TextField(s.serial, 32), TextField("HW1", 32),
                   BE32(s.deviceType)});
}

inline const Bytes& PingPattern() {
    static const Bytes pattern = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xAA, 0xBB, 0xCC, 0xDD};
    return pattern;
}

// Scripts DISCOVER, SYNCHRONIZE, both READ_DEVICE_INFO, PING and PASS_THRU_OPEN, each answered.
inline void ScriptOpen(Conversation& peer, const OpenScript& s = {}) {
    peer.expectCommand(kCmdDiscover).respond(DiscoverResponseData(s));
    peer.expectCommand(kCmdSynchronize).respond(BE32(s.protocolRevision));
    peer.expectCommand(kCmdReadDeviceInfo, BE32(1)).respond(Concat({BE32(1), {'1', '.', '0', 0}}));
    peer.expectCommand(kCmdReadDeviceInfo, BE32(0x39DEA572)).respond(ProductInfoData(s));
    peer.expectCommand(kCmdPing, PingPattern()).respond(PingPattern());
    peer.expectCommand(kCmdPassThruOpen).respond(StatusData(0, BE32(s.deviceId)));
}

struct FakeDeviceRig {
    FakeDeviceRig() {
        port->clock = &clock;
        peer = std::make_unique<Conversation>(*port);
        DeviceEnvironment environment;
        environment.clock = &clock;
        environment.createDataPort = [this](const std::string& identifier,
                                            uint32_t) -> std::unique_ptr<PDataPort> {
            openedIdentifiers.push_back(identifier);
            if (refuseOpen) {
                if (!refuseCause.empty())
                    RecordDataPortOpenFailure(refuseCause);
                if (refuseWithoutThread)
                    RecordThreadStartFailure();
                return nullptr;
            }
            return std::make_unique<FakeDataPort>(port);
        };
        device = std::make_unique<HBXJ2534Class>(environment);
        device->SetTraceCallback(&FakeDeviceRig::Collect, &lines, 0);
    }

    // Scripts a successful open and runs PassThruOpen on `dataPort`; the device identifier goes to
    // deviceId. Returns the status.
    uint32_t Open(const OpenScript& script = {}, const std::string& dataPort = "tcp://127.0.0.1") {
        ScriptOpen(*peer, script);
        return device->PassThruOpen(dataPort, kTargetQuillonQ4, 0, &deviceId);
    }

    bool HasLine(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    size_t CountLines(const std::string& line) const {
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }
    // Packets written so far, decoded.
    std::vector<CommandPacket> Written() const {
        std::vector<CommandPacket> packets;
        for (const Bytes& w : port->writes) packets.push_back(DecodePacket(w));
        return packets;
    }

    static void Collect(void* user, std::string_view line) {
        static_cast<std::vector<std::string>*>(user)->emplace_back(line);
    }

    FakeClock clock;
    std::shared_ptr<FakeDataPortState> port = std::make_shared<FakeDataPortState>();
    std::unique_ptr<Conversation> peer;
    std::vector<std::string> openedIdentifiers;
    bool refuseOpen = false;
    std::string refuseCause;           // what the refused open records as its cause ("" records none)
    bool refuseWithoutThread = false;  // the refused open found no thread for its port
    std::vector<std::string> lines;
    uint32_t deviceId = 0;
    std::unique_ptr<HBXJ2534Class> device;
};

}  // namespace qlq::testing
