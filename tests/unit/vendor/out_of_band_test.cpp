#include "vendor_rig.h"

namespace qlq::testing {
namespace {

constexpr uint16_t kPidValue = OV_FLEETLOGGER_PID_VALUE_COMMAND;

// The helpers take the command and the timeout by value and pass the address of their own copy, so
// tests can give plain numbers where the IOCTL needs a pointer.
class OutOfBand : public VendorTest {
  protected:
    uint32_t Register(uint32_t command) {
        return DeviceIoctl(OV_IOCTL_REGISTER_OUT_OF_BAND_COMMAND, &command);
    }
    uint32_t Unregister(uint32_t command) {
        return DeviceIoctl(OV_IOCTL_UNREGISTER_OUT_OF_BAND_COMMAND, &command);
    }
    uint32_t Query(OV_OUT_OF_BAND_COMMAND& record, uint32_t timeoutMs = 0) {
        return DeviceIoctl(OV_IOCTL_QUERY_OUT_OF_BAND_COMMAND, &timeoutMs, &record);
    }
    // Stores the packets through the receive path: they arrive while a PID-count request waits for
    // its own answer.
    void ArriveDuringOtherCall(std::initializer_list<Bytes> packets) {
        // The packets are queued as replies ahead of the real answer, so the library has to sort
        // them out before it finds the count it asked for. The count of 5 shows that they didn't
        // disturb that call.
        auto& step = rig.peer->expectCommand(kCmdPassThruIoctl);
        for (const Bytes& p : packets) step.reply(p);
        step.respond(StatusData(0, BE32(5)));
        uint32_t count = 0;
        ASSERT_EQ(STATUS_NOERROR, DeviceIoctl(OV_IOCTL_FLEETLOGGER_GET_PID_COUNT, nullptr, &count));
        EXPECT_EQ(5u, count);
    }
    // The caller states the revision before the query; revision 1 is accepted and 2 is refused.
    static OV_OUT_OF_BAND_COMMAND Record(uint32_t revision = 1) {
        OV_OUT_OF_BAND_COMMAND r{};
        r.StructRevision = revision;
        return r;
    }
};

TEST_F(OutOfBand, RegistrationAcceptsSixteenBitIdentifiersOnceEach) {
    // 0xFFFF is the highest identifier accepted, and 0x10000 below is the first one refused.
    EXPECT_EQ(STATUS_NOERROR, Register(0xFFFF));
    EXPECT_TRUE(rig.HasLine("PassThruIoctl_RegisterOutOfBandCommand() CommandIdentifier = 0xFFFF"));
    // Registering again succeeds without a second entry, so a single Unregister is enough to
    // remove it later.
    EXPECT_EQ(STATUS_NOERROR, Register(0xFFFF));
    EXPECT_EQ(1u, rig.device->GetOutOfBandCommandCount());
    EXPECT_TRUE(rig.HasLine("PassThruIoctl_RegisterOutOfBandCommand() Registered command count = 1"));

    EXPECT_EQ(uint32_t(ERR_INVALID_IOCTL_VALUE), Register(0x10000));
    EXPECT_EQ("Command identifier exceeds maximum possible value.", Text());
    // Unregister applies the same range check, and the refused call leaves the existing
    // registration in place.
    EXPECT_EQ(uint32_t(ERR_INVALID_IOCTL_VALUE), Unregister(0x10000));
    EXPECT_EQ(1u, rig.device->GetOutOfBandCommandCount());

    EXPECT_EQ(uint32_t(ERR_INVALID_IOCTL_VALUE), Unregister(0x1234));
    EXPECT_EQ("Command identifier is not currently registered.", Text());
    EXPECT_TRUE(rig.HasLine("PassThruIoctl_UnregisterOutOfBandCommand() returning ERR_INVALID_IOCTL_VALUE."));
    EXPECT_EQ(STATUS_NOERROR, Unregister(0xFFFF));
    EXPECT_EQ(0u, rig.device->GetOutOfBandCommandCount());

    // Succeeds on a list that is already empty.
    EXPECT_EQ(STATUS_NOERROR, DeviceIoctl(OV_IOCTL_UNREGISTER_ALL_OUT_OF_BAND_COMMANDS));
    EXPECT_TRUE(rig.HasLine("PassThruIoctl_UnregisterAllOutOfBandCommands() Registered command count = 0"));
    EXPECT_EQ(0u, Sent());
}

TEST_F(OutOfBand, ChecksComeInOrder) {
    uint32_t command = 0x40;
    EXPECT_EQ(uint32_t(ERR_INVALID_DEVICE_ID),
              Ioctl(kChannel, OV_IOCTL_REGISTER_OUT_OF_BAND_COMMAND, &command));
    EXPECT_EQ("Device ID mismatch.", Text());
    // The device id is right now, so the missing input is what gets refused.
    EXPECT_EQ(uint32_t(ERR_NULL_PARAMETER), DeviceIoctl(OV_IOCTL_REGISTER_OUT_OF_BAND_COMMAND));
    EXPECT_TRUE(rig.HasLine("pInput is NULL!"));
    uint32_t timeout = 0;
    // A valid timeout gets past the input check and leaves the output as the only pointer missing.
    EXPECT_EQ(uint32_t(ERR_NULL_PARAMETER), DeviceIoctl(OV_IOCTL_QUERY_OUT_OF_BAND_COMMAND, &timeout));
    EXPECT_TRUE(rig.HasLine("pOutput is NULL!"));
    EXPECT_TRUE(rig.HasLine("PassThruIoctl_QueryOutOfBandCommand() returning ERR_NULL_PARAMETER."));
    // Unregister-all looks at neither pointer.
    EXPECT_EQ(STATUS_NOERROR, DeviceIoctl(OV_IOCTL_UNREGISTER_ALL_OUT_OF_BAND_COMMANDS, nullptr, nullptr));
}

TEST_F(OutOfBand, PacketsArrivingDuringOtherCallsAreHandedOverOldestFirstWithoutReading) {
    ASSERT_EQ(STATUS_NOERROR, Register(kPidValue));
    // Longer than the 1024 data bytes of the record, to show what a query does with the excess.
    Bytes big(1500);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    ArriveDuringOtherCall(
        {DevicePacket(kPidValue, 0, big), DevicePacket(0x0031, 0, {9}), DevicePacket(kPidValue, 0x8000, {})});
    EXPECT_EQ(2u, rig.device->GetOutOfBandPacketCount());  // the unregistered command is not kept
    // Stored packets stay after the registration is withdrawn.
    ASSERT_EQ(STATUS_NOERROR, Unregister(kPidValue));

    // The port notes a timeout for each read, so an unchanged count after the query proves the
    // packet came from the store, although 1000 ms of waiting was allowed.
    const size_t readsBefore = rig.port->readTimeouts.size();
    OV_OUT_OF_BAND_COMMAND record = Record();
    ASSERT_EQ(STATUS_NOERROR, Query(record, 1000));
    EXPECT_EQ(readsBefore, rig.port->readTimeouts.size());
    EXPECT_EQ(uint32_t(kPidValue), record.CommandIdentifier);
    // The 1500 bytes are cut to the first 1024, and the call still succeeds.
    EXPECT_EQ(1024u, record.DataLength);
    EXPECT_TRUE(std::equal(big.begin(), big.begin() + 1024, record.Data));
    EXPECT_TRUE(
        rig.HasLine("PassThruIoctl_QueryOutOfBandCommand() Command identifier = 0x0040 DataLength = 1024"));

    record = Record();
    // A stale length, so the 0 expected below must have been written for the packet without data.
    record.DataLength = 77;
    ASSERT_EQ(STATUS_NOERROR, Query(record));
    EXPECT_EQ(0u, record.DataLength);
    // Two queries emptied the store, so the 476 bytes cut from the first packet were dropped and
    // not kept for the next query.
    EXPECT_EQ(0u, rig.device->GetOutOfBandPacketCount());
}

TEST_F(OutOfBand, AnUnknownRevisionLeavesThePacketsStored) {
    ASSERT_EQ(STATUS_NOERROR, Register(kPidValue));
    ArriveDuringOtherCall({DevicePacket(kPidValue, 0, {1, 2})});
    // The revision is checked before a packet is taken, so a caller who gets it wrong can query
    // again and lose nothing.
    OV_OUT_OF_BAND_COMMAND record = Record(2);
    EXPECT_EQ(uint32_t(ERR_FAILED), Query(record));
    EXPECT_EQ("Unsupported struct revision.", Text());
    EXPECT_EQ(1u, rig.device->GetOutOfBandPacketCount());
}

TEST_F(OutOfBand, AQueryWithoutAWorkingPortEndsAtOnce) {
    ASSERT_EQ(STATUS_NOERROR, Register(kPidValue));
    rig.port->loseLinkWhenIdle = "The device closed the connection.";
    OV_OUT_OF_BAND_COMMAND record = Record();
    const uint64_t start = rig.clock.now;
    const size_t readsBefore = rig.port->readTimeouts.size();
    EXPECT_EQ(uint32_t(ERR_DEVICE_NOT_CONNECTED), Query(record, 5000));
    EXPECT_EQ("The device closed the connection.", Text());
    EXPECT_EQ(start, rig.clock.now);
    EXPECT_EQ(readsBefore + 1, rig.port->readTimeouts.size());
}

TEST_F(OutOfBand, AnEmptyStoreWaitsForAPacketUpToTheTimeout) {
    ASSERT_EQ(STATUS_NOERROR, Register(kPidValue));
    OV_OUT_OF_BAND_COMMAND record = Record();
    const uint64_t start = rig.clock.now;
    EXPECT_EQ(uint32_t(ERR_TIMEOUT), Query(record, 300));
    EXPECT_EQ("Timeout.", Text());
    // The wait is measured on the rig's clock; returning before the 300 ms are over would fail
    // here.
    EXPECT_GE(rig.clock.now - start, 300u);
    EXPECT_TRUE(rig.HasLine(
        "PassThruIoctl_QueryOutOfBandCommand() Timed out waiting for an out-of-band command packet!"));

    // A zero timeout makes exactly one receive with a zero timeout.
    rig.port->readTimeouts.clear();
    EXPECT_EQ(uint32_t(ERR_TIMEOUT), Query(record, 0));
    EXPECT_EQ(std::vector<uint32_t>({0}), rig.port->readTimeouts);

    // A packet that comes while the query waits (after a packet of another command) is returned.
    rig.port->Queue(DevicePacket(0x0031, 0, {1}), 50);
    rig.port->Queue(DevicePacket(kPidValue, 0, {0xAB, 0xCD}), 100);
    ASSERT_EQ(STATUS_NOERROR, Query(record, 1000));
    EXPECT_EQ(2u, record.DataLength);
    EXPECT_EQ(0xCD, record.Data[1]);
    // The first query used at least 300, so the total stays below 1300 only if the last one
    // returned when its packet came and didn't wait out the full 1000.
    EXPECT_LT(rig.clock.now - start, 300u + 1000u);
}

TEST_F(OutOfBand, CloseEmptiesTheListAndTheStore) {
    ASSERT_EQ(STATUS_NOERROR, Register(kPidValue));
    // Both the list and the store hold one entry before the close, so the zeros below come from
    // the close itself.
    ArriveDuringOtherCall({DevicePacket(kPidValue, 0, {1})});
    rig.peer->expectCommand(kCmdPassThruClose).respond(StatusData(0));
    rig.device->PassThruClose(rig.deviceId);
    EXPECT_EQ(0u, rig.device->GetOutOfBandCommandCount());
    EXPECT_EQ(0u, rig.device->GetOutOfBandPacketCount());
}

}  // namespace
}  // namespace qlq::testing
