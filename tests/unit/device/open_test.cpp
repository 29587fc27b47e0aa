// PassThruOpen: data port strings, the default search, and every failure with its status and text.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "device/open_ports.h"
#include "device/platform/section_name.h"
#include "qlq432/j2534.h"
#include "support/fake_device.h"

namespace qlq::testing {
namespace {

// The device's trace names an identifier whose transport has no application form; a WinUSB
// identifier without its instance has none either, yet is no such error.
TEST(DataPortStrings, AnIdentifierWithoutApplicationFormIsTraced) {
    HBXJ2534Class device;
    std::vector<std::string> lines;
    device.SetTraceCallback(&FakeDeviceRig::Collect, &lines, 0);
    EXPECT_EQ("com://COM3", device.ConvertPDataPortIdentifierToJ2534DataPortIdentifier("COM3"));
    EXPECT_EQ("", device.ConvertPDataPortIdentifierToJ2534DataPortIdentifier(
                      "winusb://VID_3A5C&PID_0002&DevIntGuid_{x}&DevInst:[open"));
    // Checked before the third conversion, so that the one line expected after it can only come
    // from that conversion.
    EXPECT_EQ(std::vector<std::string>{}, lines);
    EXPECT_EQ("",
              device.ConvertPDataPortIdentifierToJ2534DataPortIdentifier("hbxusbhid://VID_3A5C&PID_0001"));
    EXPECT_EQ(
        std::vector<std::string>{"ERROR: ConvertPDataPortIdentifierToJ2534DataPortIdentifier() called with "
                                 "invalid or unsupported data port identifier."},
        lines);
}

TEST(SharedSectionName, ApplicationTextCannotEscapeTheName) {
#if defined(_WIN32)
    EXPECT_EQ("Orvane-J2534: com://COM3", platform::SharedSectionName("Orvane-J2534: com://COM3"));
#else
    // Colons, slashes and blanks each become one underscore, while dots, hyphens and digits stay:
    // ": " turns into two underscores and "://" into three. The leading slash is the form shm_open
    // wants for a portable name.
    EXPECT_EQ("/Orvane-J2534__tcp___10.0.0.5_1302",
              platform::SharedSectionName("Orvane-J2534: tcp://10.0.0.5:1302"));
    // The dots survive, but with the slashes between them gone they can no longer lead to another
    // directory.
    EXPECT_EQ("/Orvane-J2534__com___.._.._etc_x",
              platform::SharedSectionName("Orvane-J2534: com://../../etc/x"));
    // The 400 characters are cut so that the whole name, leading slash included, is 255 long, the
    // usual limit for a file name on these systems.
    EXPECT_EQ(255u, platform::SharedSectionName(std::string(400, 'a')).size());
#endif
}

TEST(PassThruOpen, SuccessfulOpenSpeaksTheWholeSequence) {
    FakeDeviceRig rig;
    // The identifier is what the opened port reports. The caller's string has no port number, and
    // the check of openedIdentifiers below shows that 1302 was added before the port was created.
    rig.port->identifier = "tcp://127.0.0.9:1302";
    ASSERT_EQ(uint32_t(STATUS_NOERROR), rig.Open({}, "tcp://127.0.0.9"));
    EXPECT_EQ(0x123u, rig.deviceId);
    EXPECT_TRUE(rig.device->IsOpen());
    EXPECT_EQ(4u, rig.device->GetProtocolRevision());
    EXPECT_EQ(std::vector<std::string>{"tcp://127.0.0.9:1302"}, rig.openedIdentifiers);
    EXPECT_TRUE(rig.peer->Finished());
    EXPECT_EQ(std::vector<std::string>{}, rig.peer->Mismatches());
    const std::vector<CommandPacket> sent = rig.Written();
    // Six packets make up an open: discover, synchronize, firmware version, product info, ping and
    // PassThruOpen. This has to be an ASSERT because the checks below index into the list.
    ASSERT_EQ(6u, sent.size());
    // Discovery is unsequenced; numbering starts at 1 after synchronisation.
    const uint16_t expectedSequence[] = {0, 0, 1, 2, 3, 4};
    for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(expectedSequence[i], sent[i].SequenceNumber) << i;
    // Discover carries revision 4 followed by the target, synchronize repeats the revision, and
    // PassThruOpen has no payload.
    EXPECT_EQ(Concat({BE32(4), BE32(kTargetQuillonQ4)}), sent[0].Data);
    EXPECT_EQ(BE32(4), sent[1].Data);
    EXPECT_TRUE(sent[5].Data.empty());
    EXPECT_GE(rig.port->flushes, 1);
    EXPECT_TRUE(rig.HasLine("PassThruOpen() Successfully opened J2534 device! DeviceID = 0x00000123"));
    EXPECT_TRUE(
        rig.HasLine("DiscoverDevice() Found device type 0x00003001 with protocol revision 4 supporting comm "
                    "types 0x0000003F! (Model: Q4 Serial: SN0001 Product: Quillon Q4)"));
    EXPECT_TRUE(rig.HasLine("ReadDeviceInfo_FirmwareVersion() FirmwareVersion = 1.0"));
    EXPECT_TRUE(rig.HasLine("ReadDeviceInfo_ProductInfo() DeviceType = 0x00003001"));
}

TEST(PassThruOpen, AnnouncesTheDeviceInSharedMemoryUntilClose) {
    FakeDeviceRig rig;
    rig.port->identifier = "tcp://127.0.0.77:1302";
    OpenScript script;
    // The model is longer than its 32-byte field and the serial shorter, so that both cutting and
    // padding are seen.
    script.model = std::string(40, 'M');
    script.serial = "S12";
    ASSERT_EQ(uint32_t(STATUS_NOERROR), rig.Open(script, "tcp://127.0.0.77"));

    const std::string name = platform::SharedSectionName("Orvane-J2534: tcp://127.0.0.77:1302");
    PSharedMemoryInterface reader;
    // kOpenExisting keeps the reader from creating the section itself, which would make this check
    // and the one after the close worthless.
    ASSERT_TRUE(reader.Open(name, 512, PSharedMemoryInterface::kOpenExisting));
    const uint8_t* v = reader.View();
    EXPECT_EQ((Bytes{0xA5, 0x5A, 0x01, 0x01}), Bytes(v, v + 4));
    EXPECT_EQ(4u, ReadBE32(v + 4));
    EXPECT_EQ(0x3Fu, ReadBE32(v + 8));
    EXPECT_EQ(0x3001u, ReadBE32(v + 12));
    // The field holds 32 of the 40 characters with no terminating zero, so whoever reads it must
    // stop at the field's end. The serial that follows at 48 is three characters and 29 zeros,
    // which again makes 32.
    EXPECT_EQ(std::string(32, 'M'), std::string(reinterpret_cast<const char*>(v + 16), 32));
    EXPECT_EQ(Concat({{'S', '1', '2'}, Bytes(29, 0)}), Bytes(v + 48, v + 80));
    EXPECT_EQ(1u, ReadBE32(v + 112));
    EXPECT_EQ(1u, ReadBE32(v + 116));
    // The rest of the 512 bytes, 392 from offset 120 on, has to be zero and not left over from
    // earlier use.
    EXPECT_EQ(Bytes(392, 0), Bytes(v + 120, v + 512));
    // The reader has to let go first. On Windows a named section exists as long as any handle to
    // it is open, so the last check would still find it.
    reader.Close();

    // PassThruClose sends a command of its own, so the peer needs an answer ready for it.
    rig.peer->expectCommand(kCmdPassThruClose).respond(StatusData(0));
    EXPECT_EQ(uint32_t(STATUS_NOERROR), rig.device->PassThruClose(rig.deviceId));
    EXPECT_FALSE(reader.Open(name, 512, PSharedMemoryInterface::kOpenExisting));
}

#ifndef _WIN32
// Another user who plants the announcement's section and holds a lock on it must not hold up the
// open: the announcement is skipped with a line, the device opens.
TEST(PassThruOpen, ASectionAnotherUserHoldsLockedIsSkippedWithoutWaiting) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a section owned by another user";
    const std::string name = platform::SharedSectionName("Orvane-J2534: tcp://127.0.0.78:1302");
    // A section left by an interrupted run would make the O_EXCL creation below fail.
    shm_unlink(name.c_str());
    const int planted = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    ASSERT_GE(planted, 0);
    ASSERT_EQ(ftruncate(planted, 512), 0);
    // Giving the section to another user is the step that needs root, hence the skip above.
    ASSERT_EQ(fchown(planted, 65534, 65534), 0);
    ASSERT_EQ(flock(planted, LOCK_EX), 0);

    FakeDeviceRig rig;
    rig.port->identifier = "tcp://127.0.0.78:1302";
    // The open runs on its own thread so that the test can put a limit on the wait; called
    // directly, an open that blocks on the lock would hang the test.
    std::future<uint32_t> open =
        std::async(std::launch::async, [&] { return rig.Open({}, "tcp://127.0.0.78"); });
    const bool ended = open.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    flock(planted, LOCK_UN);  // lets a blocked open go on, so that the test ends either way
    EXPECT_TRUE(ended) << "the open waited for the other user's lock";
    EXPECT_EQ(uint32_t(STATUS_NOERROR), open.get());
    EXPECT_TRUE(rig.HasLine("PublishDeviceInfo() Could not open the shared memory section " + name +
                            "; the device is not announced."));
    uint8_t first = 0;
    // ftruncate filled the section with zeros, and an announcement begins with 0xA5, so a first
    // byte of 0 shows that nothing was published into it.
    EXPECT_EQ(pread(planted, &first, 1, 0), 1);
    EXPECT_EQ(first, 0) << "the planted section was written";
    close(planted);
    shm_unlink(name.c_str());
}
#endif

TEST(PassThruOpen, ArgumentAndStateChecks) {
    FakeDeviceRig rig;
    EXPECT_EQ(uint32_t(ERR_NULL_PARAMETER),
              rig.device->PassThruOpen("tcp://1.2.3.4", kTargetQuillonQ4, 0, nullptr));
    EXPECT_EQ("NULL parameter passed to API.", rig.device->GetLastErrorText());
    EXPECT_TRUE(rig.HasLine("pDeviceID is NULL!"));
    EXPECT_TRUE(rig.openedIdentifiers.empty());

    ASSERT_EQ(uint32_t(STATUS_NOERROR), rig.Open());
    uint32_t id = 0;
    // The second open must not disturb the first: the instance refuses it and keeps both its open
    // state and its port.
    EXPECT_EQ(uint32_t(ERR_DEVICE_IN_USE),
              rig.device->PassThruOpen("tcp://1.2.3.4", kTargetQuillonQ4, 0, &id));
    EXPECT_EQ("Device is already open.", rig.device->GetLastErrorText());
    EXPECT_TRUE(rig.device->IsOpen());
    EXPECT_TRUE(rig.device->HasDataPort());
}

TEST(DataPortStrings, NormalisedIdentifiersOfOnePortAgree) {
    const std::pair<const char*, const char*> cases[] = {
        {"tcp://LocalHost:1302", "tcp://localhost:1302"},
        {"udp://127.0.0.9:1302", "udp://127.0.0.9:1302"},
        {"tcp://[FE80::1]:1302", "tcp://[fe80::1]:1302"},
        // Every numeric form the system connects to names the address it stands for.
        {"tcp://127.0.201:1302", "tcp://127.0.0.201:1302"},
        {"tcp://0x7F.0.0.201:1302", "tcp://127.0.0.201:1302"},
        {"tcp://2130706633:1302", "tcp://127.0.0.201:1302"},
        {"udp://127.0.0.0201:1302", "udp://127.0.0.129:1302"},
        {"tcp://[::FFFF:7F00:C9]:1302", "tcp://[::ffff:127.0.0.201]:1302"},
        {"tcp://[fe80:0:0:0:0:0:0:1]:1302", "tcp://[fe80::1]:1302"},
        {"tcp://:1302", "tcp://:1302"},
        {"com3", "COM3"},
        {"ttyUSB0", "ttyUSB0"},
        {"winusb://VID_3A5C&PID_0002&DevIntGuid_{x}&DevInst:[1-4]", "winusb://DevInst:[1-4]"},
        {"winusb://DevIntGuid_{x}&DevInst:[1-4]", "winusb://DevInst:[1-4]"},
        {"winusb://VID_3A5C&PID_0002&DevIntGuid_{x}", "winusb://VID_3A5C&PID_0002&DevIntGuid_{x}"},
        {"not an identifier", "not an identifier"},
    };
    for (const auto& [identifier, normalised] : cases)
        EXPECT_EQ(NormalisedDataPortIdentifier(identifier), normalised) << identifier;
}

// The device serves one host connection: a second open of a port this process has open would take
// the device from the first handle, so it is refused before anything is opened, until the first
// instance closes.
TEST(PassThruOpen, APortThisProcessHasOpenIsRefusedForASecondInstance) {
    FakeDeviceRig first;
    ASSERT_EQ(uint32_t(STATUS_NOERROR), first.Open({}, "tcp://Q4.example"));
    // The second spelling differs in case alone, so it is caught by comparing normalised
    // identifiers and not the strings as given.
    for (const char* samePort : {"tcp://Q4.example", "tcp://q4.EXAMPLE"}) {
        SCOPED_TRACE(samePort);
        FakeDeviceRig second;
        uint32_t id = 0;
        EXPECT_EQ(uint32_t(ERR_DEVICE_IN_USE),
                  second.device->PassThruOpen(samePort, kTargetQuillonQ4, 0, &id));
        // The text quotes the port as the caller wrote it, not in its normalised form.
        EXPECT_EQ(Format("Data port %s is already open in this process.", samePort),
                  second.device->GetLastErrorText());
        EXPECT_TRUE(second.HasLine("Data port is already open!"));
        EXPECT_TRUE(second.openedIdentifiers.empty());
        EXPECT_FALSE(second.device->IsOpen());
    }
    FakeDeviceRig other;
    // The same host over udp counts as another port, so the claim covers the whole identifier and
    // not just the host.
    EXPECT_EQ(uint32_t(STATUS_NOERROR), other.Open({}, "udp://Q4.example"));

    // Reset gives the port back although the first rig itself lives on, so the claim ends with the
    // open and not with the object.
    first.device->Reset();
    FakeDeviceRig again;
    EXPECT_EQ(uint32_t(STATUS_NOERROR), again.Open({}, "tcp://q4.example"));
}

// Scripts the open up to the step that fails.
using Script = std::function<void(Conversation&)>;

// For rows whose open fails before a packet is sent: nothing is scripted, so any command would
// count as a mismatch.
void UpToDiscover(Conversation&) {}
// The revision is a parameter so that one row can answer with 5, which the open refuses.
void ThroughSynchronize(Conversation& peer, uint32_t revision = 4) {
    peer.expectCommand(kCmdDiscover).respond(DiscoverResponseData({}));
    peer.expectCommand(kCmdSynchronize).respond(BE32(revision));
}
// Everything up to the PassThruOpen command, in the order the open sends it. The firmware answer
// repeats the requested type, 1, and then gives the zero-terminated text "1".
void ThroughPing(Conversation& peer) {
    ThroughSynchronize(peer);
    peer.expectCommand(kCmdReadDeviceInfo, BE32(1)).respond(Concat({BE32(1), {'1', 0}}));
    peer.expectCommand(kCmdReadDeviceInfo, BE32(0x39DEA572)).respond(ProductInfoData({}));
    peer.expectCommand(kCmdPing).respond(PingPattern());
}
// Like ThroughPing, but with a ping answer chosen by the row. The information requests are matched
// by command alone, since their payloads are not what these rows are about.
void WithPing(Conversation& peer, Bytes answer) {
    ThroughSynchronize(peer);
    peer.expectCommand(kCmdReadDeviceInfo).respond(Concat({BE32(1), {'1', 0}}));
    peer.expectCommand(kCmdReadDeviceInfo).respond(ProductInfoData({}));
    peer.expectCommand(kCmdPing).respond(answer);
}

// One way for an open to fail: what the port and the device do, then the status, last error text
// and trace line that must result.
struct FailureCase {
    const char* name;
    std::string dataPort;
    bool refuseOpen;
    Script script;
    uint32_t status;
    const char* text;
    const char* line;
};

TEST(PassThruOpen, FailuresLeaveTheInstanceClosedWithStatusAndText) {
    Bytes changedPing = PingPattern();
    // Flipping one bit of the last byte keeps the length right, so this answer can be refused only
    // by comparing its content.
    changedPing[11] ^= 1;
    const Bytes shortPing(PingPattern().begin(), PingPattern().end() - 1);
    const Bytes longPing = Concat({PingPattern(), {0}});
    // The rows follow the order of the open. Up to and including discovery a failure is
    // ERR_DEVICE_NOT_CONNECTED; from synchronize on it is ERR_FAILED, until the device answers
    // PassThruOpen with a status of its own, which is passed on: 14 becomes ERR_DEVICE_IN_USE.
    // Several causes share one text, so the trace line is what tells them apart.
    const FailureCase cases[] = {
        {"port cannot open", "tcp://10.0.0.5", true, UpToDiscover, ERR_DEVICE_NOT_CONNECTED,
         "Failed to open data port.", "Device is not connected!"},
        {"unknown string", "COM://COM3", false, UpToDiscover, ERR_DEVICE_NOT_CONNECTED,
         "Failed to open data port.",
         "ERROR: OpenJ2534DataPort() called with invalid or unsupported data port identifier."},
        {"silent device", "tcp://10.0.0.5", false, [](Conversation& p) { p.expectUnanswered(kCmdDiscover); },
         ERR_DEVICE_NOT_CONNECTED, "Failed to discover device.", "DiscoverDevice() No response!"},
        {"short discover", "tcp://10.0.0.5", false,
         [](Conversation& p) { p.expectCommand(kCmdDiscover).respond(Bytes(11, 1)); },
         ERR_DEVICE_NOT_CONNECTED, "Failed to discover device.", "DiscoverDevice() Response too short!"},
        {"revision 0", "tcp://10.0.0.5", false,
         [](Conversation& p) {
             // A well-formed answer with revision 0, so that the range check is what refuses it
             // and not the length check.
             OpenScript s;
             s.protocolRevision = 0;
             p.expectCommand(kCmdDiscover).respond(DiscoverResponseData(s));
         },
         ERR_DEVICE_NOT_CONNECTED, "Failed to discover device.",
         "DiscoverDevice() Invalid protocol revision!"},
        {"wrong device type", "tcp://10.0.0.5", false,
         [](Conversation& p) {
             OpenScript s;
             // The answer is valid in itself, but 0x1201 is not a type that the Quillon Q4 target
             // accepts.
             s.deviceType = 0x1201;
             p.expectCommand(kCmdDiscover).respond(DiscoverResponseData(s));
         },
         ERR_DEVICE_NOT_CONNECTED, "Failed to discover device.", "DiscoverDevice() Invalid device type!"},
        {"silent synchronize", "tcp://10.0.0.5", false,
         [](Conversation& p) {
             p.expectCommand(kCmdDiscover).respond(DiscoverResponseData({}));
             p.expectUnanswered(kCmdSynchronize);
         },
         ERR_FAILED, "Device synchronization error.", "SynchronizeDevice() No response!"},
        {"short synchronize", "tcp://10.0.0.5", false,
         [](Conversation& p) {
             p.expectCommand(kCmdDiscover).respond(DiscoverResponseData({}));
             // Three bytes of value 4: one byte short of the four that hold a revision.
             p.expectCommand(kCmdSynchronize).respond(Bytes(3, 4));
         },
         ERR_FAILED, "Device synchronization error.", "SynchronizeDevice() Response too short!"},
        {"revision 5", "tcp://10.0.0.5", false, [](Conversation& p) { ThroughSynchronize(p, 5); }, ERR_FAILED,
         "Device synchronization error.", "SynchronizeDevice() Invalid protocol revision!"},
        {"silent ping", "tcp://10.0.0.5", false,
         [](Conversation& p) {
             ThroughSynchronize(p);
             p.expectCommand(kCmdReadDeviceInfo).respond(Concat({BE32(1), {'1', 0}}));
             p.expectCommand(kCmdReadDeviceInfo).respond(ProductInfoData({}));
             p.expectUnanswered(kCmdPing);
         },
         ERR_FAILED, "Device ping error.", "InternalPingDevice() No response!"},
        {"ping changed", "tcp://10.0.0.5", false, [&](Conversation& p) { WithPing(p, changedPing); },
         ERR_FAILED, "Device ping error.", "InternalPingDevice() Invalid response!"},
        {"ping 11 bytes", "tcp://10.0.0.5", false, [&](Conversation& p) { WithPing(p, shortPing); },
         ERR_FAILED, "Device ping error.", "Device ping failed!"},
        {"ping 13 bytes", "tcp://10.0.0.5", false, [&](Conversation& p) { WithPing(p, longPing); },
         ERR_FAILED, "Device ping error.", "Device ping failed!"},
        {"open unanswered", "tcp://10.0.0.5", false,
         [](Conversation& p) {
             ThroughPing(p);
             p.expectUnanswered(kCmdPassThruOpen);
         },
         ERR_FAILED, "No response from device.", "PassThruOpen() returning ERR_FAILED."},
        {"open without id", "tcp://10.0.0.5", false,
         [](Conversation& p) {
             ThroughPing(p);
             // A success status without the four-byte device id behind it. The open must not
             // report success with an id it did not receive.
             p.expectCommand(kCmdPassThruOpen).respond(StatusData(0));
         },
         ERR_FAILED, "Invalid response from device.", "PassThruOpen() Invalid response!"},
        {"open status 14", "tcp://10.0.0.5", false,
         [](Conversation& p) {
             ThroughPing(p);
             p.expectCommand(kCmdPassThruOpen).respond(StatusData(14));
         },
         ERR_DEVICE_IN_USE, "Device returned error 14.",
         "PassThruOpen() returning status 14 [ERR_DEVICE_IN_USE]."},
        {"open status 7", "tcp://10.0.0.5", false,
         [](Conversation& p) {
             ThroughPing(p);
             p.expectCommand(kCmdPassThruOpen).respond(StatusData(7));
         },
         ERR_FAILED, "", "PassThruOpen() failed with status 7."},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each row, so that no text, line or scripted answer carries over from the
        // row before.
        FakeDeviceRig rig;
        rig.refuseOpen = c.refuseOpen;
        c.script(*rig.peer);
        // A value the device does not hand out here. It must still be there afterwards, since a
        // failed open leaves the caller's variable alone.
        uint32_t id = 0xDEAD;
        EXPECT_EQ(c.status, rig.device->PassThruOpen(c.dataPort, kTargetQuillonQ4, 0, &id));
        EXPECT_EQ(0xDEADu, id);
        EXPECT_EQ(c.text, rig.device->GetLastErrorText());
        EXPECT_TRUE(rig.HasLine(c.line));
        EXPECT_FALSE(rig.device->IsOpen());
        EXPECT_FALSE(rig.device->HasDataPort());
        // Finished shows that the open got as far as the scripted step, and the empty mismatch
        // list that it sent nothing unexpected on the way or after the failure.
        EXPECT_TRUE(rig.peer->Finished());
        EXPECT_EQ(std::vector<std::string>{}, rig.peer->Mismatches());
    }
}

TEST(PassThruOpen, AnOpenFailureNamesItsCauseWhenTheTextHasRoomForIt) {
    // The words before the cause take 26 bytes and the full stop one: 26 + 52 + 1 = 79. With its
    // terminating zero the text then exactly fills the 80 bytes that PassThruGetLastError hands
    // out.
    const std::string fits(52, 'c');  // 79 bytes of text with it
    const struct Case {
        std::string cause;
        std::string text;
    } cases[] = {
        {"connection to 127.0.0.2:1302 refused",
         "Failed to open data port: connection to 127.0.0.2:1302 refused."},
        {"", "Failed to open data port."},
        {fits, "Failed to open data port: " + fits + "."},
        // One byte more than the text holds: it stays as it is rather than lose its end.
        {fits + "c", "Failed to open data port."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause);
        FakeDeviceRig rig;
        rig.refuseOpen = true;
        rig.refuseCause = c.cause;
        uint32_t id = 0;
        EXPECT_EQ(uint32_t(ERR_DEVICE_NOT_CONNECTED),
                  rig.device->PassThruOpen("tcp://127.0.0.2", kTargetQuillonQ4, 0, &id));
        EXPECT_EQ(c.text, rig.device->GetLastErrorText());
    }
    // The cause of one failed open does not reach the next that fails without one.
    FakeDeviceRig rig;
    rig.refuseOpen = true;
    rig.refuseCause = "no such device /dev/ttyUSB0";
    uint32_t id = 0;
    // The result is not checked, because this call serves just to leave a cause behind. The next
    // one runs on the same instance with none.
    rig.device->PassThruOpen("com://ttyUSB0", kTargetQuillonQ4, 0, &id);
    rig.refuseCause.clear();
    rig.device->PassThruOpen("com://ttyUSB0", kTargetQuillonQ4, 0, &id);
    EXPECT_EQ("Failed to open data port.", rig.device->GetLastErrorText());
}

TEST(PassThruOpen, FailedStatus7LeavesNothingButTheClosedInstance) {
    FakeDeviceRig rig;
    // The text of an earlier failure does not outlive the open's own failure without one.
    rig.device->SetLastErrorText("Device is not open.");
    ThroughPing(*rig.peer);
    rig.peer->expectCommand(kCmdPassThruOpen).respond(StatusData(7));
    uint32_t id = 0;
    ASSERT_EQ(uint32_t(ERR_FAILED), rig.device->PassThruOpen("tcp://10.0.0.5", kTargetQuillonQ4, 0, &id));
    char description[80];
    // Filled with a visible character, so that the zeros expected below prove that all 80 bytes
    // were written and not just the first.
    std::memset(description, 'x', sizeof description);
    // The call reports that the instance is not open and still fills the buffer, so the caller
    // does not read stale text.
    EXPECT_EQ(uint32_t(ERR_INVALID_DEVICE_ID), rig.device->PassThruGetLastError(description));
    EXPECT_EQ(std::string(80, '\0'), std::string(description, 80));
}

// Each way the device information can fail to arrive is traced, and the open goes on without it.
TEST(PassThruOpen, FailingInformationReadDoesNotStopTheOpen) {
    const Bytes productInfo = ProductInfoData({});
    // A script ends at the read that fails. After a bad firmware version the product info is no
    // longer requested, and the open goes straight on to the ping; a further request would show up
    // as a mismatch.
    const struct Case {
        const char* name;
        Script script;  // the READ_DEVICE_INFO exchanges
        const char* line;
    } cases[] = {
        {"empty firmware version",
         [](Conversation& p) {
             // The type is right and the text is just its terminating zero, so the length passes
             // and the empty string is refused.
             p.expectCommand(kCmdReadDeviceInfo, BE32(1)).respond(Concat({BE32(1), {0}}));
         },
         "ReadDeviceInfo_FirmwareVersion() Invalid firmware version string!"},
        {"silent firmware version", [](Conversation& p) { p.expectUnanswered(kCmdReadDeviceInfo); },
         "ReadDeviceInfo_FirmwareVersion() No response!"},
        {"short firmware version",
         [](Conversation& p) {
             p.expectCommand(kCmdReadDeviceInfo, BE32(1)).respond(Bytes{0, 0, 1});
         },
         "ReadDeviceInfo_FirmwareVersion() Invalid response data length!"},
        {"firmware version of another type",
         [](Conversation& p) {
             p.expectCommand(kCmdReadDeviceInfo, BE32(1)).respond(Concat({BE32(2), {'1', 0}}));
         },
         "ReadDeviceInfo_FirmwareVersion() Invalid response data type!"},
        {"short product info",
         [&](Conversation& p) {
             p.expectCommand(kCmdReadDeviceInfo, BE32(1)).respond(Concat({BE32(1), {'1', 0}}));
             // One byte less than a complete product info answer, so the length has to match and
             // not merely cover the first fields.
             p.expectCommand(kCmdReadDeviceInfo).respond(Bytes(productInfo.begin(), productInfo.end() - 1));
         },
         "ReadDeviceInfo_ProductInfo() Invalid response data length!"},
        {"product info of another type",
         [&](Conversation& p) {
             p.expectCommand(kCmdReadDeviceInfo, BE32(1)).respond(Concat({BE32(1), {'1', 0}}));
             // The first four bytes, the type, are replaced by 1 and the rest is kept. The length
             // stays right and the type check alone can refuse it.
             p.expectCommand(kCmdReadDeviceInfo)
                 .respond(Concat({BE32(1), Bytes(productInfo.begin() + 4, productInfo.end())}));
         },
         "ReadDeviceInfo_ProductInfo() Invalid response data type!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDeviceRig rig;
        // The peer is scripted in the order of the open, with the row's information reads between
        // synchronize and ping.
        ThroughSynchronize(*rig.peer);
        c.script(*rig.peer);
        rig.peer->expectCommand(kCmdPing).respond(PingPattern());
        rig.peer->expectCommand(kCmdPassThruOpen).respond(StatusData(0, BE32(5)));
        uint32_t id = 0;
        EXPECT_EQ(uint32_t(STATUS_NOERROR),
                  rig.device->PassThruOpen("tcp://10.0.0.5", kTargetQuillonQ4, 0, &id));
        // The id comes from the PassThruOpen answer, so it arrives even though the information
        // read failed.
        EXPECT_EQ(5u, id);
        EXPECT_TRUE(rig.HasLine(c.line));
        EXPECT_TRUE(rig.HasLine("Failed to read device info!"));
        EXPECT_TRUE(rig.peer->Finished());
        EXPECT_EQ(std::vector<std::string>{}, rig.peer->Mismatches());
    }
}

TEST(PassThruOpen, DefaultSearchTriesWinUsbThenHidUntilADeviceAnswers) {
    FakeClock clock;
    std::map<std::string, std::shared_ptr<FakeDataPortState>> ports;
    std::map<std::string, std::unique_ptr<Conversation>> peers;
    std::vector<std::string> tried;
    // Puts a scripted device behind an identifier. The maps keep the port state and the
    // conversation alive after the search has destroyed the port, so both can be examined at the
    // end.
    auto deviceAt = [&](const std::string& id, uint32_t deviceType) {
        auto state = std::make_shared<FakeDataPortState>();
        state->clock = &clock;
        state->identifier = id;
        auto peer = std::make_unique<Conversation>(*state);
        OpenScript s;
        s.deviceType = deviceType;
        // A device of another type is asked nothing beyond discover, because the search drops it
        // there. A full script would be left unfinished.
        if (deviceType == 0x3001) {
            ScriptOpen(*peer, s);
        } else {
            peer->expectCommand(kCmdDiscover).respond(DiscoverResponseData(s));
        }
        ports[id] = state;
        peers[id] = std::move(peer);
    };
    const std::string enumerated = "winusb://VID_3A5C&PID_0002&DevIntGuid_{g}&DevInst:[A]";
    const std::string hid = "hbxusbhid://VID_3A5C&PID_0002";
    // The enumerated port opens and answers, but with a type that the target refuses. The search
    // therefore has to carry on after a live device as well as after ports that do not open.
    deviceAt(enumerated, 0x1201);
    deviceAt(hid, 0x3001);

    DeviceEnvironment environment;
    environment.clock = &clock;
    environment.listWinUsbDataPorts = [&] { return std::vector<std::string>{enumerated}; };
    // Stands in for opening real ports: it notes each identifier asked for and returns null,
    // meaning a port that cannot open, where no device was placed.
    environment.createDataPort = [&](const std::string& id, uint32_t) -> std::unique_ptr<PDataPort> {
        tried.push_back(id);
        // At most one port is open at a time.
        for (const auto& [name, state] : ports)
            EXPECT_TRUE(name == id || state->destroyed || state->writes.empty());
        auto it = ports.find(id);
        if (it == ports.end())
            return nullptr;
        return std::make_unique<FakeDataPort>(it->second);
    };
    HBXJ2534Class device(environment);
    std::vector<std::string> lines;
    device.SetTraceCallback(&FakeDeviceRig::Collect, &lines, 0);
    uint32_t id = 0;
    ASSERT_EQ(uint32_t(STATUS_NOERROR), device.PassThruOpen("", kTargetQuillonQ4, 0, &id));
    // Enumerated WinUSB ports come first, then the fixed WinUSB identifiers, then HID. The list
    // ends at the HID port that answers, which shows that nothing further is tried once a device
    // is accepted.
    const std::vector<std::string> expected = {
        enumerated,
        "winusb://VID_3A5C&PID_0002&DevIntGuid_{8e41c0d7-52a9-4f16-9b3e-6d27f0a4c915}",
        "winusb://VID_3A5C&PID_0004&DevIntGuid_{8e41c0d7-52a9-4f16-9b3e-6d27f0a4c915}",
        "winusb://VID_3A5C&PID_F001&DevIntGuid_{8e41c0d7-52a9-4f16-9b3e-6d27f0a4c915}",
        "winusb://VID_3A5C&PID_F004&DevIntGuid_{8e41c0d7-52a9-4f16-9b3e-6d27f0a4c915}",
        "hbxusbhid://VID_3A5C&PID_0001",
        hid,
    };
    EXPECT_EQ(expected, tried);
    // The refused port was closed on the way, while the accepted one has to stay open for the
    // instance.
    EXPECT_TRUE(ports[enumerated]->destroyed);
    EXPECT_FALSE(ports[hid]->destroyed);
    EXPECT_EQ(hid, device.GetDataPortIdentifier());
    EXPECT_NE(lines.end(),
              std::find(lines.begin(), lines.end(), "OpenWinUsbDataPort() Found 1 WinUSB data ports:"));
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "    " + enumerated));
    EXPECT_TRUE(peers[hid]->Finished());
}

// A port that found no thread for itself (a process limit) makes the open a failure of the system,
// named as such, for a named port and for the default search; the next open starts afresh.
TEST(PassThruOpen, APortWithoutAThreadFailsTheOpenAsASystemFailure) {
    // The empty string selects the default search, which has to report this failure like a named
    // port does and not as a device that was not found.
    for (const char* dataPort : {"tcp://10.0.0.5", ""}) {
        SCOPED_TRACE(dataPort);
        FakeDeviceRig rig;
        rig.refuseOpen = true;
        rig.refuseWithoutThread = true;
        uint32_t id = 0;
        // ERR_FAILED instead of ERR_DEVICE_NOT_CONNECTED tells the caller that the system is at
        // fault and not the cable or the device.
        EXPECT_EQ(uint32_t(ERR_FAILED), rig.device->PassThruOpen(dataPort, kTargetQuillonQ4, 0, &id));
        EXPECT_EQ("Failed to open data port: the system could not start a thread.",
                  rig.device->GetLastErrorText());
        EXPECT_TRUE(rig.HasLine("Thread creation failed!"));
        // The ports still refuse to open, now for the ordinary reason. The same instance has to
        // report that reason, so the thread failure must not be remembered from the call before.
        rig.refuseWithoutThread = false;
        EXPECT_EQ(uint32_t(ERR_DEVICE_NOT_CONNECTED),
                  rig.device->PassThruOpen(dataPort, kTargetQuillonQ4, 0, &id));
    }
}

TEST(PassThruOpen, DefaultSearchWithoutDeviceFails) {
    FakeDeviceRig rig;
    rig.refuseOpen = true;
    uint32_t id = 0;
    EXPECT_EQ(uint32_t(ERR_DEVICE_NOT_CONNECTED), rig.device->PassThruOpen("", kTargetQuillonQ4, 0, &id));
    // The text differs from that of a named port because the search covers both steps, opening a
    // port and finding a device on it.
    EXPECT_EQ("Failed to open data port and discover device.", rig.device->GetLastErrorText());
    // The search does not stop at the first port that fails to open; ten identifiers are tried
    // before it gives up. Adding or removing a default identifier changes this count.
    EXPECT_EQ(10u, rig.openedIdentifiers.size());
}

}  // namespace
}  // namespace qlq::testing
