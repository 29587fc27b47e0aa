// The program's options as a user types them.
#include <gtest/gtest.h>

#include "q4sim/foundation/sim_options.h"

namespace qlq::sim {
namespace {

// Puts the program name in front, because a C argument list starts with it: an empty list still
// gives a count of 1. args is a copy, so the caller's list stays as it was. Neither o nor error is
// reset here, so each case brings its own where old values could matter.
bool Parse(std::vector<const char*> args, ProgramOptions& o, std::string& error) {
    args.insert(args.begin(), "q4sim");
    return ParseProgramOptions(int(args.size()), args.data(), o, error);
}

TEST(SimOptions, DefaultsServeTcpAndUdpOnLoopback) {
    ProgramOptions o;
    std::string error;
    ASSERT_TRUE(Parse({}, o, error));
    EXPECT_EQ(o.tcpAddresses, std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(o.udpAddresses, std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(o.device.revision, 4u);
    EXPECT_EQ(o.device.deviceType, 0x3001u);
    EXPECT_EQ(o.device.batteryMv, 12600u);
    EXPECT_TRUE(o.device.busTiming);
}

// One long command line, so the options are also tested for not disturbing each other, those with
// a value as well as plain switches such as --traffic.
TEST(SimOptions, EveryKindOfOptionIsTaken) {
    ProgramOptions o;
    std::string error;
    ASSERT_TRUE(Parse({"--tcp",
                       "127.0.0.2",
                       "--pty",
                       "/tmp/ttyQ4",
                       "--revision",
                       "2",
                       "--traffic",
                       "--seed",
                       "9",
                       "--device-type",
                       "0x1201",
                       "--read-response-type",
                       "1",
                       "--flatten-type",
                       "4",
                       "--vbatt",
                       "13000",
                       "--no-bus-timing",
                       "--drop-response",
                       "5",
                       "--corrupt-crc",
                       "6",
                       "--junk",
                       "7",
                       "--split-writes",
                       "8",
                       "--unknown-length",
                       "9",
                       "--sequence-error",
                       "10",
                       "--transmission-error",
                       "11",
                       "--delay",
                       "250",
                       "--silent-after",
                       "12",
                       "--host-message",
                       "hi",
                       "--verbose"},
                      o, error))
        << error;
    EXPECT_EQ(o.tcpAddresses, std::vector<std::string>{"127.0.0.2"});
    // No --udp was given, yet the default UDP address is gone: naming endpoints replaces the
    // defaults instead of adding to them. The TCP list likewise holds just the address given.
    EXPECT_TRUE(o.udpAddresses.empty());
    EXPECT_EQ(o.ptyLinks, std::vector<std::string>{"/tmp/ttyQ4"});
    const DeviceOptions& d = o.device;
    EXPECT_EQ(d.revision, 2u);
    EXPECT_TRUE(d.traffic);
    EXPECT_EQ(d.seed, 9u);
    EXPECT_EQ(d.deviceType, 0x1201u);
    EXPECT_EQ(d.readMsgsResponseType, 1u);
    EXPECT_EQ(d.outputFlattenType, 4u);
    EXPECT_EQ(d.batteryMv, 13000u);
    EXPECT_FALSE(d.busTiming);
    const FaultOptions& f = d.faults;
    // Compared as one list so that a failure prints all the fields together. The nine values
    // differ, so two options storing into each other's field would show.
    EXPECT_EQ(
        std::vector<uint32_t>({f.dropResponse, f.corruptCrc, f.junkBefore, f.splitWrites, f.unknownLength,
                               f.sequenceError, f.transmissionError, f.delayMs, f.silentAfter}),
        std::vector<uint32_t>({5, 6, 7, 8, 9, 10, 11, 250, 12}));
    EXPECT_EQ(d.hostMessage, "hi");
    // Not set on the command line: giving a host message leaves its interval at the default.
    EXPECT_EQ(d.hostMessageIntervalMs, 1000u);
    EXPECT_TRUE(o.verbose);
}

// The value is CODE,INTERVAL[,HEX]. The option may be repeated and the packets keep their order.
// In the first one 010CFF is read in pairs of digits as the bytes 01, 0C and FF; the second leaves
// the data out and gets an empty list.
TEST(SimOptions, ScheduledPacketsTakeCodeIntervalAndData) {
    ProgramOptions o;
    std::string error;
    ASSERT_TRUE(Parse({"--oob-packet", "0x0040,250,010CFF", "--oob-packet", "10,1000"}, o, error)) << error;
    ASSERT_EQ(o.device.scheduledPackets.size(), 2u);
    EXPECT_EQ(o.device.scheduledPackets[0].command, 0x0040);
    EXPECT_EQ(o.device.scheduledPackets[0].intervalMs, 250u);
    EXPECT_EQ(o.device.scheduledPackets[0].data, (std::vector<uint8_t>{0x01, 0x0C, 0xFF}));
    EXPECT_TRUE(o.device.scheduledPackets[1].data.empty());
    // In order: no interval, an interval of zero, a character that is no hex digit, an odd number
    // of digits, a code one above the 16-bit maximum 0xFFFF, and no code at all.
    for (const char* bad : {"0x40", "0x40,0", "0x40,10,0G", "0x40,10,123", "0x10000,5", ",5"}) {
        ProgramOptions p;
        EXPECT_FALSE(Parse({"--oob-packet", bad}, p, error)) << bad;
    }
}

TEST(SimOptions, BadValuesAreRefusedWithAReason) {
    // Each row is a whole command line with one mistake. Revisions 0 and 5 lie on either side of
    // the range 1 to 4, --tcp lacks its value, and 0x100 is the first number too large for a
    // one-byte PID.
    const std::vector<std::vector<const char*>> bad = {
        {"--revision", "5"},
        {"--revision", "0"},
        {"--flatten-type", "3"},
        {"--seed", "-1"},
        {"--seed", "x"},
        {"--tcp"},
        {"--bogus"},
        {"--read-response-type", "2"},
        {"--obd-network", "most"},
        {"--refuse-pid", "0x100"},
        {"--flash-stuck-bit", "0"},
    };
    for (const auto& args : bad) {
        // The label is the option without its value, so both --revision rows show the same one.
        SCOPED_TRACE(args[0]);
        ProgramOptions o;
        // Declared inside the loop, so a non-empty text can only come from this call and not from
        // the row before.
        std::string error;
        EXPECT_FALSE(Parse(args, o, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(SimOptions, HelpNamesEveryOption) {
    const std::string usage = ProgramUsage();
    // Names are searched for as plain substrings anywhere in the text. The list is kept by hand,
    // so an option is covered once its name is added here.
    for (const char* name : {"--tcp",
                             "--udp",
                             "--pty",
                             "--revision",
                             "--traffic",
                             "--seed",
                             "--drop-response",
                             "--corrupt-crc",
                             "--junk",
                             "--split-writes",
                             "--unknown-length",
                             "--sequence-error",
                             "--transmission-error",
                             "--delay",
                             "--silent-after",
                             "--verbose",
                             "--help",
                             "--version",
                             "--device-type",
                             "--read-response-type",
                             "--flatten-type",
                             "--vbatt",
                             "--no-bus-timing",
                             "--state-file",
                             "--can-log",
                             "--flood"})
        EXPECT_NE(usage.find(name), std::string::npos) << name;
}

TEST(SimOptions, VehicleNetworkAndRefusedPid) {
    ProgramOptions o;
    std::string error;
    ASSERT_TRUE(Parse({"--obd-network", "iso14230", "--refuse-pid", "0x0D", "--flash-stuck-bit", "0x12345",
                       "--can-log", "/tmp/bus.log"},
                      o, error))
        << error;
    EXPECT_EQ(o.device.obdNetwork, ObdNetwork::kIso14230);
    EXPECT_EQ(o.device.faults.refusedPid, 0x0Du);
    EXPECT_EQ(o.device.faults.stuckFlashBit, 0x12345u);
    EXPECT_EQ(o.device.canLogPath, "/tmp/bus.log");
    EXPECT_FALSE(o.device.flood);
    ProgramOptions flooded;
    ASSERT_TRUE(Parse({"--flood"}, flooded, error)) << error;
    EXPECT_TRUE(flooded.device.flood);
    ProgramOptions untimed;
    // Each of the two options is accepted alone; the pair is refused. With --flood first, bus
    // timing is still on when it is read, so the conflict shows only once the later option is
    // known.
    EXPECT_FALSE(Parse({"--flood", "--no-bus-timing"}, untimed, error));
    EXPECT_NE(error.find("--flood needs the bus timing"), std::string::npos) << error;
}

// Every option line has its text in one column, and the codes --fail-command takes are listed.
TEST(SimOptions, HelpIsAlignedAndListsTheCommandCodes) {
    const std::string usage = ProgramUsage();
    // Zero means no option line has been seen yet; the first one sets the column that the others
    // must match.
    size_t column = 0;
    size_t options = 0;
    // Each match is the newline before an option line, and ++at steps past it so that it isn't
    // found again. With newlines at 10 and 50 the line starts at 11 and is 50 - 10 - 1 = 39
    // characters long.
    for (size_t at = 0; (at = usage.find("\n  --", at)) != std::string::npos; ++at) {
        const std::string line = usage.substr(at + 1, usage.find('\n', at + 1) - at - 1);
        // The search starts behind the two-space indent. A single space, as in "--obd-network
        // NET", belongs to the option; the first double space ends it, and the text begins at the
        // next non-space.
        const size_t gap = line.find("  ", 2);
        ASSERT_NE(gap, std::string::npos) << line;
        const size_t text = line.find_first_not_of(' ', gap);
        if (column == 0)
            column = text;
        EXPECT_EQ(text, column) << line;
        ++options;
    }
    // Keeps the loop from passing without having checked anything, for instance if the indent
    // changed and no line matched.
    EXPECT_GT(options, 40u);
    EXPECT_NE(usage.find("--obd-network NET"), std::string::npos);
    EXPECT_NE(usage.find("  0x0052 PassThruConnect\n"), std::string::npos);
    EXPECT_NE(usage.find("  0x005D PassThruIoctl\n"), std::string::npos);
}

}  // namespace
}  // namespace qlq::sim
