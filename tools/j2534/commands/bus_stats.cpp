// stats: a channel's bus statistics as the device counts them (CAN, J1850 VPW, J1850 PWM).
#include <chrono>
#include <cstdio>
#include <thread>

#include "command_line.h"
#include "commands/command_support.h"
#include "commands/commands.h"
#include "platform/process.h"
#include "qlq432/j2534_vendor.h"
#include "session.h"

namespace qlq::app {
namespace {

// One printed line. Brace initialization refuses narrowing, so a statistics field wider than 32
// bits would not compile here.
struct Counter {
    const char* name;
    uint32_t value;
};

void PrintCounters(const char* title, std::initializer_list<Counter> counters) {
    std::printf("%s\n", title);
    // Names are padded to 34 columns so that the values line up; a longer name would push its
    // value to the right.
    for (const Counter& c : counters) std::printf("  %-34s %u\n", c.name, c.value);
}

// Sends a request that has no input and writes its answer to output. Since output is untyped, the
// caller must pair ioctlId with the matching structure, as the compiler cannot check it. The call
// text goes to CheckStatus together with the returned status.
void ChannelIoctl(const Device& device, const Channel& channel, const char* call, unsigned long ioctlId,
                  void* output) {
    CheckStatus(device.api(), call, device.api().PassThruIoctl(channel.id(), ioctlId, nullptr, output));
}

void PrintCan(const Device& device, const Channel& channel) {
    // Value-initialized, so the structure holds no leftover stack contents when it is handed to
    // the library.
    HBX_CAN_STATS s{};
    ChannelIoctl(device, channel, "PassThruIoctl(HBX_IOCTL_GET_CAN_STATS)", HBX_IOCTL_GET_CAN_STATS, &s);
    // The rows mix running totals with current amounts: pending counts and filters in use describe
    // the moment of the call.
    PrintCounters("CAN statistics", {{"messages received", s.numCANMessagesReceivedTotal},
                                     {"messages transmitted", s.numCANMessagesTransmittedTotal},
                                     {"pending receive", s.RXCount},
                                     {"pending transmit", s.TXCount},
                                     {"receive buffer overflows", s.rxBufferOverflowCount},
                                     {"transmit buffer overflows", s.txBufferOverflowCount},
                                     {"receive buffer high-water mark", s.rxBufferHighWaterMark},
                                     {"transmit buffer high-water mark", s.txBufferHighWaterMark},
                                     {"filters in use", s.numFiltersUsed}});
}

void PrintVpw(const Device& device, const Channel& channel) {
    HBX_J1850_VPW_STATS s{};
    ChannelIoctl(device, channel, "PassThruIoctl(HBX_IOCTL_GET_J1850_VPW_STATS)",
                 HBX_IOCTL_GET_J1850_VPW_STATS, &s);
    // The structure's revision is printed with the counters, which the CAN table does not do.
    PrintCounters("J1850 VPW statistics", {{"revision", s.StructRevision},
                                           {"messages received", s.numJ1850MessagesReceivedTotal},
                                           {"messages transmitted", s.numJ1850MessagesTransmittedTotal},
                                           {"bad CRC", s.numJ1850MessagesBadCRC},
                                           {"breaks detected", s.numTimesBreakDetected},
                                           {"lost arbitration", s.numTimesLostArbitration},
                                           {"IFRs received", s.numTimesIFRReceived},
                                           {"filters in use", s.numFiltersUsed},
                                           {"hardware voltage faults", s.numHardwareVoltageFaults}});
}

void PrintPwm(const Device& device, const Channel& channel) {
    HBX_J1850_PWM_STATS s{};
    ChannelIoctl(device, channel, "PassThruIoctl(HBX_IOCTL_GET_J1850_PWM_STATS)",
                 HBX_IOCTL_GET_J1850_PWM_STATS, &s);
    // Close to the VPW table, but it reports transmissions that succeeded without an IFR where VPW
    // reports IFRs received, so the two lists cannot be merged.
    PrintCounters("J1850 PWM statistics", {{"revision", s.StructRevision},
                                           {"messages received", s.numJ1850MessagesReceivedTotal},
                                           {"messages transmitted", s.numJ1850MessagesTransmittedTotal},
                                           {"sent without IFR", s.numJ1850SuccessfulTransmitsWithoutIFR},
                                           {"bad CRC", s.numJ1850MessagesBadCRC},
                                           {"breaks detected", s.numTimesBreakDetected},
                                           {"lost arbitration", s.numTimesLostArbitration},
                                           {"filters in use", s.numFiltersUsed},
                                           {"hardware voltage faults", s.numHardwareVoltageFaults}});
}

}  // namespace

int RunStats(const Context& context, const std::vector<std::string>& words) {
    const Arguments args(words, {"protocol", "baud", "duration"});
    const std::string port = OnlyPort(args.positional());
    const ProtocolInfo& protocol = ProtocolOption(args);
    void (*print)(const Device&, const Channel&) = nullptr;
    if (protocol.id == CAN || protocol.id == ISO15765)
        print = PrintCan;
    else if (protocol.id == J1850VPW)
        print = PrintVpw;
    else if (protocol.id == J1850PWM)
        print = PrintPwm;
    else
        throw UsageError(std::string("the device keeps no bus statistics for ") + protocol.name);
    const uint32_t baud = BaudOption(args, protocol);
    const auto durationText = args.Option("duration");
    const double duration = durationText ? ParseSeconds(*durationText, "--duration") : 0;

    const auto library = LoadLibrary(context.libraryPath, context.integers);
    Device device(*library, port);
    Channel channel(device, protocol.id, 0, baud);
    // The device counts per channel from its connection on: this command's channel is new, so the
    // counters cover what it saw during --duration.
    if (duration > 0) {
        std::fprintf(stderr, "Counting %s traffic for %g s; Ctrl+C stops early.\n", protocol.name, duration);
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(duration));
        while (!InterruptRequested() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::printf("Counters of this command's %s channel over %g s\n", protocol.name, duration);
    } else {
        std::printf(
            "Counters of this command's %s channel since it connected just now (--duration S counts the "
            "bus for S seconds)\n",
            protocol.name);
    }
    print(device, channel);
    channel.Disconnect();
    device.Close();
    return 0;
}

}  // namespace qlq::app
