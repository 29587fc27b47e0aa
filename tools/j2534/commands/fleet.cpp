// fleet: the device's fleet-logger PID list, and its streamed values read as they arrive through
// the out-of-band query.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "command_line.h"
#include "commands/command_support.h"
#include "commands/commands.h"
#include "platform/process.h"
#include "qlq432/j2534_vendor.h"
#include "session.h"

namespace qlq::app {
namespace {

// One wait of the stream loop: short enough for Ctrl+C to end the stream promptly.
constexpr uint32_t kQueryTimeoutMs = 250;

void DeviceIoctl(Device& device, const char* call, unsigned long ioctlId, void* input, void* output) {
    CheckStatus(device.api(), call, device.api().PassThruIoctl(device.id(), ioctlId, input, output));
}

std::vector<uint32_t> Keys(Device& device) {
    OV_FLEETLOGGER_PID_KEY_LIST list{};
    DeviceIoctl(device, "PassThruIoctl(OV_IOCTL_FLEETLOGGER_GET_PID_KEY_LIST)",
                OV_IOCTL_FLEETLOGGER_GET_PID_KEY_LIST, nullptr, &list);
    const uint32_t n = std::min<uint32_t>(list.PidKeyCount, OV_FLEETLOGGER_MAX_PID_KEYS);
    return std::vector<uint32_t>(list.PidKeys, list.PidKeys + n);
}

// The device reports each logged PID by the key it gave it when it was added (fleet add prints it);
// the definition behind a key cannot be read back.
void List(Device& device) {
    const std::vector<uint32_t> keys = Keys(device);
    std::printf("PIDs logged: %zu\n", keys.size());
    for (uint32_t key : keys) std::printf("  key 0x%08X\n", key);
}

// A value packet: PID key, device time in ms, value times 1000 (signed), each big-endian.
bool PrintValue(const OV_OUT_OF_BAND_COMMAND& packet) {
    if (packet.CommandIdentifier != OV_FLEETLOGGER_PID_VALUE_COMMAND || packet.DataLength < 12)
        return false;
    auto word = [&](size_t at) {
        const uint8_t* p = packet.Data + at;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    };
    const int32_t value = static_cast<int32_t>(word(8));
    std::printf("%10.3f s  key 0x%08X  value %.3f\n", word(4) / 1000.0, word(0), value / 1000.0);
    std::fflush(stdout);
    return true;
}

void Stream(Device& device, uint32_t limit, bool withVoltage) {
    uint32_t command = OV_FLEETLOGGER_PID_VALUE_COMMAND;
    DeviceIoctl(device, "PassThruIoctl(OV_IOCTL_REGISTER_OUT_OF_BAND_COMMAND)",
                OV_IOCTL_REGISTER_OUT_OF_BAND_COMMAND, &command, nullptr);
    DeviceIoctl(device, "PassThruIoctl(OV_IOCTL_FLEETLOGGER_START_DATA_STREAMING)",
                OV_IOCTL_FLEETLOGGER_START_DATA_STREAMING, nullptr, nullptr);
    uint32_t received = 0;
    while (!InterruptRequested() && (limit == 0 || received < limit)) {
        OV_OUT_OF_BAND_COMMAND packet{};
        packet.StructRevision = 1;
        uint32_t timeout = kQueryTimeoutMs;
        const long status =
            device.api().PassThruIoctl(device.id(), OV_IOCTL_QUERY_OUT_OF_BAND_COMMAND, &timeout, &packet);
        if (status == ERR_TIMEOUT)
            continue;
        CheckStatus(device.api(), "PassThruIoctl(OV_IOCTL_QUERY_OUT_OF_BAND_COMMAND)", status);
        if (PrintValue(packet))
            ++received;
        // The stream leaves the device free for other calls between the values.
        if (withVoltage)
            std::printf("            battery %.3f V\n", device.ReadBatteryMillivolts() / 1000.0);
    }
    DeviceIoctl(device, "PassThruIoctl(OV_IOCTL_FLEETLOGGER_STOP_DATA_STREAMING)",
                OV_IOCTL_FLEETLOGGER_STOP_DATA_STREAMING, nullptr, nullptr);
    std::printf("%u values%s\n", received, InterruptRequested() ? " (interrupted)" : "");
}

}  // namespace

int RunFleet(const Context& context, const std::vector<std::string>& words) {
    const Arguments args(words, {"pid", "label", "count"}, {"all", "vbatt"});
    const PortAndWords split = SplitPort(args.positional());
    const std::vector<std::string>& w = split.words;
    const std::string action = w.empty() ? "" : w[0];
    if (action != "list" && action != "add" && action != "delete" && action != "stream")
        throw UsageError("fleet needs list, add --pid N [--label TEXT], delete KEY|--all or stream");
    OV_FLEETLOGGER_PID pid{};
    uint32_t key = 0;
    uint32_t limit = 0;
    if (action == "add") {
        const auto number = args.Option("pid");
        if (!number || w.size() != 1)
            throw UsageError("fleet add needs --pid N");
        pid.StructRevision = 1;
        pid.Definition[0] = ParseUnsigned(*number, "--pid", 0xFF);
        const std::string label = args.Option("label").value_or("");
        if (label.size() >= sizeof pid.Text)
            throw UsageError("--label is longer than " + std::to_string(sizeof pid.Text - 1) + " characters");
        std::memcpy(pid.Text, label.data(), label.size());
    } else if (action == "delete") {
        if (args.Flag("all") == (w.size() == 2) || w.size() > 2)
            throw UsageError("fleet delete needs a KEY or --all");
        if (w.size() == 2)
            key = ParseUnsigned(w[1], "KEY");
    } else if (action == "stream") {
        if (w.size() != 1)
            throw UsageError("fleet stream takes no argument");
        if (const auto count = args.Option("count")) {
            limit = ParseUnsigned(*count, "--count");
            if (limit == 0)
                throw UsageError("--count must be above 0");
        }
    } else if (w.size() != 1) {
        throw UsageError("fleet list takes no argument");
    }

    const auto library = LoadLibrary(context.libraryPath, context.integers);
    Device device(*library, split.port);
    if (action == "list") {
        List(device);
    } else if (action == "add") {
        const std::vector<uint32_t> before = Keys(device);
        DeviceIoctl(device, "PassThruIoctl(OV_IOCTL_FLEETLOGGER_ADD_PID)", OV_IOCTL_FLEETLOGGER_ADD_PID, &pid,
                    nullptr);
        for (uint32_t key : Keys(device))
            if (std::find(before.begin(), before.end(), key) == before.end())
                std::printf("PID 0x%02X%s%s logged as key 0x%08X\n", pid.Definition[0],
                            pid.Text[0] ? " " : "", pid.Text, key);
        List(device);
    } else if (action == "delete") {
        if (args.Flag("all"))
            DeviceIoctl(device, "PassThruIoctl(OV_IOCTL_FLEETLOGGER_DELETE_ALL_PIDS)",
                        OV_IOCTL_FLEETLOGGER_DELETE_ALL_PIDS, nullptr, nullptr);
        else
            DeviceIoctl(device, "PassThruIoctl(OV_IOCTL_FLEETLOGGER_DELETE_SINGLE_PID)",
                        OV_IOCTL_FLEETLOGGER_DELETE_SINGLE_PID, &key, nullptr);
        List(device);
    } else {
        Stream(device, limit, args.Flag("vbatt"));
    }
    device.Close();
    return 0;
}

}  // namespace qlq::app
