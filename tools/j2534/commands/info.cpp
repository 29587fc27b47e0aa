// The device-level reads: what the device is (info), its versions, its battery voltage.
#include <cstdio>

#include "command_line.h"
#include "commands/command_support.h"
#include "commands/commands.h"
#include "session.h"

namespace qlq::app {
namespace {

std::string PortOf(const std::vector<std::string>& words) {
    return OnlyPort(Arguments(words, {}).positional());
}

std::string PortText(const std::string& port) {
    return port.empty() ? "(default device search)" : port;
}

void PrintVersions(const Device::Versions& v) {
    std::printf("Firmware version: %s\n", v.firmware.c_str());
    std::printf("DLL version:      %s\n", v.dll.c_str());
    std::printf("API version:      %s\n", v.api.c_str());
}

}  // namespace

int RunInfo(const Context& context, const std::vector<std::string>& words) {
    const std::string port = PortOf(words);
    const auto library = LoadLibrary(context.libraryPath, context.integers);
    Device device(*library, port);
    const Device::Versions versions = device.ReadVersion();
    std::printf("Port:             %s\n", PortText(port).c_str());
    std::printf("Library:          %s\n", library->path().c_str());
    std::printf("GenericID:        0x%08lX\n", device.id());
    PrintVersions(versions);
    device.Close();
    return 0;
}

int RunVersion(const Context& context, const std::vector<std::string>& words) {
    const std::string port = PortOf(words);
    const auto library = LoadLibrary(context.libraryPath, context.integers);
    Device device(*library, port);
    const Device::Versions versions = device.ReadVersion();
    device.Close();
    PrintVersions(versions);
    return 0;
}

int RunVbatt(const Context& context, const std::vector<std::string>& words) {
    const std::string port = PortOf(words);
    const auto library = LoadLibrary(context.libraryPath, context.integers);
    Device device(*library, port);
    const uint32_t millivolts = device.ReadBatteryMillivolts();
    device.Close();
    std::printf("Battery voltage: %u.%03u V\n", static_cast<unsigned>(millivolts / 1000),
                static_cast<unsigned>(millivolts % 1000));
    return 0;
}

}  // namespace qlq::app
