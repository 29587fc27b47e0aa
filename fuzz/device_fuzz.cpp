// libFuzzer target for everything the library takes from a device: a device instance on an in-memory
// data port whose every received byte the fuzzer chooses. Each request the instance writes is
// answered as the input says: not at all, by a well-framed packet with the request's command and
// sequence number (or another) and fuzzed data, by an error code, or by raw bytes, after a fuzzed
// delay. The open is either scripted (at a fuzzed protocol revision, so that the operations run) or
// fuzzed too; then the input picks operations and their arguments. Time is simulated: a read that
// finds nothing advances the clock by its time-out, so every wait ends.
//
// Argument counts stay small (NumMsgs, array sizes): huge counts are the bad-argument tests' job.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "api/ioctl_dispatch.h"
#include "device/hbxj2534_class.h"
#include "j2534/ioctl_records.h"
#include "j2534/j2534_operations.h"
#include "qlq432/j2534.h"
#include "qlq432/j2534_vendor.h"
#include "support/fake_device.h"

namespace {

using qlq::testing::Bytes;

// Answers every write from the input.
void Answer(FuzzedDataProvider& input, qlq::testing::FakeDataPortState& port, const Bytes& written) {
    // An exhausted provider hands out zero, which would mean a lost answer below as well; leaving
    // here skips the decoding.
    if (input.remaining_bytes() == 0)
        return;
    const qlq::CommandPacket request = qlq::testing::DecodePacket(written);
    // One byte steers the whole answer: its low three bits pick the case, bit 6 the framing and
    // bit 7 the leading status. For example, 0xC4 gives case 4, which keeps the request's command
    // and sequence number, and sends a zero status followed by the fuzzed data in an
    // unknown-length packet.
    const uint8_t how = input.ConsumeIntegral<uint8_t>();
    // Drawn before the switch, so a lost answer uses up its delay bytes too.
    const uint32_t delay = input.ConsumeIntegralInRange<uint32_t>(0, 1200);
    uint16_t command = request.Command;
    uint16_t sequence = request.SequenceNumber;
    switch (how % 8) {
        case 0:
            return;  // lost
        case 1:
            command = input.ConsumeIntegral<uint16_t>();  // an error or status code, or another command
            break;
        case 2:
            sequence = input.ConsumeIntegral<uint16_t>();
            break;
        case 3:
            // These bytes reach the port unframed. ConsumeBytes returns fewer than asked for once
            // the input runs short, so the block may be cut or empty.
            port.Queue(input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 600)), delay);
            return;
        default:
            break;
    }
    Bytes data;
    if (how & 0x80)
        data = qlq::testing::StatusData(0);  // the common successful start, so the fuzzer gets past it
    // Goes after the status if bit 7 asked for one; otherwise the fuzzed bytes stand where the
    // status would be.
    const Bytes rest = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 300));
    data.insert(data.end(), rest.begin(), rest.end());
    port.Queue(how & 0x40 ? qlq::testing::DeviceUnknownLengthPacket(command, sequence, data)
                          : qlq::testing::DevicePacket(command, sequence, data),
               delay);
}

qlq::PassThruMsg Message(FuzzedDataProvider& input) {
    qlq::PassThruMsg msg;
    msg.ProtocolID = input.ConsumeIntegralInRange<uint32_t>(0, 12);
    msg.TxFlags = input.ConsumeIntegral<uint32_t>();
    // The claimed size is independent of the bytes copied below. The first branch reaches 65535,
    // past the 4128 data bytes of a J2534 message, so oversized messages occur; the second stays
    // within 16.
    msg.DataSize = input.ConsumeBool() ? input.ConsumeIntegral<uint16_t>()
                                       : input.ConsumeIntegralInRange<uint32_t>(0, 16);
    const Bytes bytes = input.ConsumeBytes<uint8_t>(16);
    // Copies what was delivered, which near the end of the input can be less than 16 bytes; a
    // fixed count would read past the vector.
    std::copy(bytes.begin(), bytes.end(), msg.Data);
    return msg;
}

// What one run carries from operation to operation: the rig, the last connected channel and the
// vendor buffers. The provider is shared with the port's write handler, so the arguments of a call
// and the device's answers during that call come out of the same input, one after the other.
// Drawing one value more or less anywhere shifts the meaning of the rest of the input.
struct Session {
    explicit Session(FuzzedDataProvider& in) : input(in) {}

    // Picks the id for a call: 0 gives the open device, 1 an arbitrary number, and 2 and 3 both
    // give the channel, which is thus twice as likely as either of the others.
    uint32_t Id() {
        switch (input.ConsumeIntegralInRange(0, 3)) {
            case 0:
                return rig.deviceId;
            case 1:
                return input.ConsumeIntegral<uint32_t>();
            default:
                return channel;
        }
    }

    // Draws the control and the id, points in and out at records that suit the control, and ends
    // in a single call. The records are declared ahead of the switch because the pointers must
    // stay valid until that call.
    void Ioctl() {
        static constexpr uint32_t kIds[] = {GET_CONFIG,
                                            SET_CONFIG,
                                            READ_VBATT,
                                            FIVE_BAUD_INIT,
                                            FAST_INIT,
                                            CLEAR_TX_BUFFER,
                                            CLEAR_RX_BUFFER,
                                            CLEAR_PERIODIC_MSGS,
                                            CLEAR_MSG_FILTERS,
                                            CLEAR_FUNCT_MSG_LOOKUP_TABLE,
                                            0x0C,
                                            0x0D,
                                            READ_PROG_VOLTAGE,
                                            HBX_IOCTL_GET_DEVICE_INFO,
                                            HBX_IOCTL_GET_USER_DATA_STORAGE_INFO,
                                            HBX_IOCTL_GET_USER_DATA_ITEM_SIZE,
                                            HBX_IOCTL_READ_USER_DATA_ITEM,
                                            HBX_IOCTL_WRITE_USER_DATA_ITEM,
                                            HBX_IOCTL_ERASE_USER_DATA_ITEM,
                                            HBX_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA,
                                            HBX_IOCTL_GET_J1850_VPW_STATS,
                                            HBX_IOCTL_GET_CAN_STATS,
                                            HBX_IOCTL_GENERATE_J1850_ACTIVE_BREAK,
                                            HBX_IOCTL_GET_J1850_PWM_STATS,
                                            OV_IOCTL_ENABLE_PROTOCOL_WAVEFORM_ANALYSIS,
                                            HBX_IOCTL_GET_ORVANE_INFO,
                                            HBX_IOCTL_GET_ORVANE_DISPLAY_INFO,
                                            HBX_IOCTL_GET_ORVANE_PID_INFO,
                                            HBX_IOCTL_GET_ORVANE_DEFAULT_PAGE_DEFINITION,
                                            OV_IOCTL_FLEETLOGGER_GET_PID_COUNT,
                                            OV_IOCTL_FLEETLOGGER_DELETE_ALL_PIDS,
                                            OV_IOCTL_FLEETLOGGER_DELETE_SINGLE_PID,
                                            OV_IOCTL_FLEETLOGGER_GET_PID_KEY,
                                            OV_IOCTL_FLEETLOGGER_GET_PID_KEY_LIST,
                                            OV_IOCTL_FLEETLOGGER_ADD_PID,
                                            OV_IOCTL_FLEETLOGGER_START_DATA_STREAMING,
                                            OV_IOCTL_FLEETLOGGER_STOP_DATA_STREAMING,
                                            OV_IOCTL_REGISTER_OUT_OF_BAND_COMMAND,
                                            OV_IOCTL_UNREGISTER_OUT_OF_BAND_COMMAND,
                                            OV_IOCTL_UNREGISTER_ALL_OUT_OF_BAND_COMMANDS,
                                            OV_IOCTL_QUERY_OUT_OF_BAND_COMMAND};
        const uint32_t ioctlId = input.PickValueInArray(kIds);
        const uint32_t id = Id();
        void* in = nullptr;
        void* out = nullptr;
        std::array<qlq::SConfig, 4> configs{};
        qlq::SConfigList list;
        std::array<uint8_t, 16> inBytes{};
        std::array<uint8_t, 16> outBytes{};
        qlq::SByteArray inArray;
        qlq::SByteArray outArray;
        qlq::PassThruMsg inMsg;
        qlq::PassThruMsg outMsg;
        uint32_t value = 0;
        switch (ioctlId) {
            case GET_CONFIG:
            case SET_CONFIG:
                // The count stays within the array, and the loop fills all four entries whatever
                // the count is, so each entry the call may read holds a drawn value.
                list.NumOfParams = input.ConsumeIntegralInRange<uint32_t>(0, configs.size());
                for (qlq::SConfig& c : configs) {
                    c.Parameter = input.ConsumeIntegralInRange<uint32_t>(0, 0x30);
                    c.Value = input.ConsumeIntegral<uint32_t>();
                }
                list.ConfigPtr = configs.data();
                in = &list;
                break;
            case READ_VBATT:
            case READ_PROG_VOLTAGE:
                out = &value;
                break;
            case FIVE_BAUD_INIT:
            case 0x0C:
            case 0x0D:
                // Only the length is fuzzed here; the 16 bytes behind it stay zero.
                inArray.NumOfBytes = input.ConsumeIntegralInRange<uint32_t>(0, inBytes.size());
                inArray.BytePtr = inBytes.data();
                // Claims at most 2 bytes although 16 are there, so 0 and 1 try an output too small
                // for the two key bytes of a five-baud init.
                outArray.NumOfBytes = input.ConsumeIntegralInRange<uint32_t>(0, 2);
                outArray.BytePtr = outBytes.data();
                in = &inArray;
                out = &outArray;
                break;
            case FAST_INIT:
                // The message is drawn even if the next choice passes null for it; input and
                // output are made null independently, which gives four combinations.
                inMsg = Message(input);
                in = input.ConsumeBool() ? &inMsg : nullptr;
                out = input.ConsumeBool() ? &outMsg : nullptr;
                break;
            default:
                // A control without a case of its own whose number is below this limit, such as
                // CLEAR_TX_BUFFER, goes out with both pointers null.
                if (ioctlId >= 0xF0AB0000) {
                    // The session leaves these buffers uninitialised, so this is also their first
                    // fill, and it keeps one call's leftovers from the next. The revision word
                    // must be set after the clearing, which would wipe it.
                    std::memset(vendorIn.data(), 0, sizeof vendorIn);
                    std::memset(vendorOut.data(), 0, sizeof vendorOut);
                    const Bytes bytes =
                        input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 64));
                    // An empty vector may have a null data pointer, which memcpy must not be given
                    // even for zero bytes.
                    if (!bytes.empty())
                        std::memcpy(vendorIn.data(), bytes.data(), bytes.size());
                    vendorOut[0] = 1;  // StructRevision of the output records that carry one
                    in = vendorIn.data();
                    out = vendorOut.data();
                }
                break;
        }
        // The status is ignored: a refusal is as good as a success here, since the target looks
        // for crashes.
        PassThruIoctl(*rig.device, id, ioctlId, in, out);
    }

    // Runs one operation drawn from 14 choices; reading has two of them, and 13 is the control
    // call. Except for a successful connect, results are dropped.
    void Operation() {
        std::array<qlq::PassThruMsg, 4> msgs;
        uint32_t count = 0;
        uint32_t resultId = 0;
        // J2534 asks the caller for at least 80 characters for each version text and for the last
        // error text.
        char texts[3][80];
        switch (input.ConsumeIntegralInRange(0, 13)) {
            case 0:
                // Only a successful connect replaces the remembered channel; after a failed one,
                // Id() goes on giving the earlier channel.
                if (PassThruConnect(*rig.device, Id(), input.ConsumeIntegralInRange<uint32_t>(0, 12),
                                    input.ConsumeIntegral<uint32_t>(), input.ConsumeIntegral<uint32_t>(),
                                    &resultId) == STATUS_NOERROR)
                    channel = resultId;
                break;
            case 1:
                // The remembered channel is not cleared, so later operations may also use an id
                // that has just been disconnected.
                PassThruDisconnect(*rig.device, Id());
                break;
            case 2:
            case 3:
                // Bounded by the array because the count tells the call how many records it may
                // fill; zero is tried too.
                count = input.ConsumeIntegralInRange<uint32_t>(0, msgs.size());
                if (input.ConsumeBool())
                    PassThruReadMsgs(*rig.device, Id(), msgs.data(), &count,
                                     input.ConsumeIntegralInRange(0, 1500));
                else
                    PassThruReadMsgsEx(*rig.device, Id(), msgs.data(), &count,
                                       input.ConsumeIntegralInRange(0, 1500),
                                       input.ConsumeIntegral<uint32_t>());
                break;
            case 4:
                count = input.ConsumeIntegralInRange<uint32_t>(0, msgs.size());
                // Only the messages that the count covers are drawn, which leaves the other input
                // bytes for later operations.
                for (uint32_t i = 0; i < count; ++i) msgs[i] = Message(input);
                if (input.ConsumeBool())
                    PassThruWriteMsgs(*rig.device, Id(), msgs.data(), &count,
                                      input.ConsumeIntegralInRange(0, 1500));
                else
                    PassThruWriteMsgsEx(*rig.device, Id(), msgs.data(), &count,
                                        input.ConsumeIntegralInRange(0, 1500),
                                        input.ConsumeIntegral<uint32_t>());
                break;
            case 5:
                // The id returned for the message is not kept. Stopping draws its own number, so
                // whether it hits a running message is up to the input.
                msgs[0] = Message(input);
                PassThruStartPeriodicMsg(*rig.device, Id(), &msgs[0], &resultId,
                                         input.ConsumeIntegral<uint32_t>());
                break;
            case 6:
                PassThruStopPeriodicMsg(*rig.device, Id(), input.ConsumeIntegral<uint32_t>());
                break;
            case 7:
                for (int i = 0; i < 3; ++i) msgs[i] = Message(input);
                // The range takes in the three J2534 filter types, 1 to 3, and one value on either
                // side. The flow control message is present or null regardless of the type, so a
                // flow control filter without one and a pass filter with one both occur.
                PassThruStartMsgFilter(*rig.device, Id(), input.ConsumeIntegralInRange<uint32_t>(0, 4),
                                       &msgs[0], &msgs[1], input.ConsumeBool() ? &msgs[2] : nullptr,
                                       &resultId);
                break;
            case 8:
                PassThruStopMsgFilter(*rig.device, Id(), input.ConsumeIntegral<uint32_t>());
                break;
            case 9:
                PassThruReadVersion(*rig.device, Id(), texts[0], texts[1], texts[2]);
                break;
            case 10:
                rig.device->PassThruGetLastError(texts[0]);
                break;
            case 11:
                PassThruSetProgrammingVoltage(*rig.device, Id(), input.ConsumeIntegral<uint32_t>(),
                                              input.ConsumeIntegral<uint32_t>());
                break;
            case 12:
                // Lets time pass between operations without sending a request.
                rig.clock.Advance(input.ConsumeIntegralInRange(0, 5000));
                break;
            default:
                Ioctl();
                break;
        }
    }

    FuzzedDataProvider& input;
    qlq::testing::FakeDeviceRig rig;
    uint32_t channel = 0;
    // Vendor records hold no pointers: any bytes will do, and the buffers are larger than any of
    // them, cleared before each call so that text fields end inside them. They live here rather
    // than in Ioctl() so that the calls that need none do not pay for them.
    std::array<uint32_t, 4096> vendorIn;
    std::array<uint32_t, 4096> vendorOut;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    // The session keeps a reference to the provider, which therefore has to be declared first and
    // destroyed last.
    Session session(input);
    qlq::testing::FakeDeviceRig& rig = session.rig;
    // Set before the open so that opening runs with it too; the callback discards the text.
    rig.device->SetTraceCallback([](void*, std::string_view) {}, nullptr, input.ConsumeIntegral<uint16_t>());
    const uint8_t openMode = input.ConsumeIntegral<uint8_t>();
    uint32_t status = 0;
    if (openMode & 1) {
        qlq::testing::OpenScript script;
        // The bits above bit 0 choose a revision from 1 to 4: for openMode 7, 7 / 2 is 3, 3 % 4 is
        // 3, and the revision is 4; for 9 it is 1 + 4 % 4, or 1.
        script.protocolRevision = 1 + openMode / 2 % 4;
        status = rig.Open(script);
    } else {
        // Has to be in place before PassThruOpen, whose own requests are to be answered from the
        // input.
        rig.port->onWrite = [&](const Bytes& written) { Answer(input, *rig.port, written); };
        status = rig.device->PassThruOpen("tcp://127.0.0.1", qlq::kTargetQuillonQ4, 0, &rig.deviceId);
    }
    rig.peer.reset();
    // After a scripted open this makes the input answer from here on; after a fuzzed one it sets
    // the same handler again.
    rig.port->onWrite = [&](const Bytes& written) { Answer(input, *rig.port, written); };
    if (status == STATUS_NOERROR) {
        // Fixed arguments give the operations a channel to work on early. The answer is fuzzed,
        // though, so this connect can fail as well.
        PassThruConnect(*rig.device, rig.deviceId, CAN, 0, 500000, &session.channel);
        // Stops at 64 operations even if input remains, which bounds the run time of long inputs.
        for (int op = 0; op < 64 && input.remaining_bytes() > 0; ++op) session.Operation();
        rig.device->PassThruClose(rig.deviceId);
    }
    return 0;
}
