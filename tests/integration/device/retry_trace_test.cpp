// Open/close cycles of device instances against a q4sim process that loses, damages, splits, pads
// and delays its answers at a few percent each, with the instance's trace read back: every cycle
// succeeds, and the trace shows the retries, resends and waits that the engine is meant to make.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "device/hbxj2534_class.h"
#include "qlq432/j2534.h"
#include "support/faulty_link.h"
#include "support/q4sim_process.h"

namespace qlq {
namespace {

constexpr uint32_t kQuillonQ4 = 0x3001;
constexpr int kCycles = 200;

// One command of the trace, from its "Command = " line to the next one.
struct CommandTrace {
    std::string name;
    int retries = 0;             // "Response not received, retrying..."
    int transmissionErrors = 0;  // "This is a transmission error, retrying..."
    int pendingExtensions = 0;   // "Response still pending, waiting at least 500ms longer..."
    int floorPolls = 0;          // "Receive timeout too low (..). Setting to 20ms."
    int revisionRefusals = 0;    // pending status refused below revision 4
    bool done = false;
    unsigned acceptedSequence = 0xFFFF;  // of the response that was accepted
    std::string lastResponseLine;
};

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

std::vector<CommandTrace> SplitIntoCommands(const std::vector<std::string>& lines) {
    std::vector<CommandTrace> commands;
    for (const std::string& line : lines) {
        if (StartsWith(line, "SendByteProtocolCommand() Command = 0x")) {
            CommandTrace command;
            const size_t open = line.find('['), close = line.find(']');
            command.name = line.substr(open + 1, close - open - 1);
            commands.push_back(command);
            continue;
        }
        if (commands.empty())
            continue;
        CommandTrace& c = commands.back();
        if (line == "SendByteProtocolCommand() Response not received, retrying...")
            ++c.retries;
        else if (line == "SendByteProtocolCommand() This is a transmission error, retrying...")
            ++c.transmissionErrors;
        else if (line == "SendByteProtocolCommand() Response still pending, waiting at least 500ms longer...")
            ++c.pendingExtensions;
        else if (StartsWith(line, "SendByteProtocolCommand() Receive timeout too low ("))
            ++c.floorPolls;
        else if (StartsWith(line, "IsValidErrorStatusResponsePendingPacket() Invalid protocol revision!"))
            ++c.revisionRefusals;
        else if (StartsWith(line, "SendByteProtocolCommand() Received response with sequence number "))
            c.lastResponseLine = line;
        else if (line == "SendByteProtocolCommand() Done!") {
            c.done = true;
            unsigned command = 0;
            std::sscanf(
                c.lastResponseLine.c_str(),
                "SendByteProtocolCommand() Received response with sequence number 0x%X and command 0x%X.",
                &c.acceptedSequence, &command);
        }
    }
    return commands;
}

void Record(void* user, std::string_view line) {
    static_cast<std::vector<std::string>*>(user)->emplace_back(line);
}

class FaultyLink : public ::testing::TestWithParam<bool> {};

TEST_P(FaultyLink, TwoHundredOpenCloseCyclesSucceedWithTheRetriesInTheTrace) {
    const bool udp = GetParam();
    Q4SimProcess sim;
    ASSERT_TRUE(sim.Start(kFaultyLinkArgs));

    // The commands of one cycle and the sequence numbers of their answers: DISCOVER and
    // SYNCHRONIZE carry none; synchronisation starts the numbering at 1.
    const std::vector<std::string> expectedNames = {"DISCOVER",         "SYNCHRONIZE", "READ_DEVICE_INFO",
                                                    "READ_DEVICE_INFO", "PING",        "PASS_THRU_OPEN",
                                                    "PASS_THRU_CLOSE"};
    const std::vector<unsigned> expectedSequences = {0, 0, 1, 2, 3, 4, 5};

    std::map<std::string, int> totals;
    int keptAliveBeyondTimeout = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        std::vector<std::string> lines;
        HBXJ2534Class device;
        device.SetTraceCallback(Record, &lines, 0);
        uint32_t id = 0;
        ASSERT_EQ(device.PassThruOpen(udp ? sim.UdpDataPort() : sim.TcpDataPort(), kQuillonQ4, 0, &id),
                  uint32_t(STATUS_NOERROR));
        ASSERT_EQ(device.PassThruClose(id), uint32_t(STATUS_NOERROR));

        const std::vector<CommandTrace> commands = SplitIntoCommands(lines);
        ASSERT_EQ(commands.size(), expectedNames.size());
        for (size_t i = 0; i < commands.size(); ++i) {
            const CommandTrace& c = commands[i];
            SCOPED_TRACE(c.name);
            EXPECT_EQ(c.name, expectedNames[i]);
            EXPECT_TRUE(c.done);
            // A resend carries the number of the first attempt, so the answers keep the numbering.
            EXPECT_EQ(c.acceptedSequence, expectedSequences[i]);
            EXPECT_LE(c.retries, 2) << "three attempts at most";
            // A transmission error discards what was received and leads to a resend.
            EXPECT_GE(c.retries, c.transmissionErrors);
            // Only a device synchronised at revision 4 may extend a wait.
            if (i < 2)
                EXPECT_EQ(c.pendingExtensions, 0);
            else
                EXPECT_EQ(c.revisionRefusals, 0);
            if (c.pendingExtensions > 0 && c.floorPolls > 0 && c.retries == 0)
                ++keptAliveBeyondTimeout;
            totals["retries"] += c.retries;
            totals["transmission_errors"] += c.transmissionErrors;
            totals["pending_extensions"] += c.pendingExtensions;
            totals["revision_refusals"] += c.revisionRefusals;
        }
    }
    // The faults really happened, and each kind of reaction shows in the trace.
    for (const auto& total : totals) {
        RecordProperty(total.first, total.second);
        EXPECT_GT(total.second, 0) << total.first;
    }
    EXPECT_GT(keptAliveBeyondTimeout, 0) << "no command outlived its time-out on pending statuses alone";
}

INSTANTIATE_TEST_SUITE_P(Device, FaultyLink, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Udp" : "Tcp"; });

}  // namespace
}  // namespace qlq
