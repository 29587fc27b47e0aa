// The settings a technician changes without the configuration application: the default device
// (OVJ2534_DEVICE in the user's settings file), the trace switch (the trace ini), and the support
// file with the traces, the device's answers and the settings. The same files and texts as
// qlqconfig on Windows.
#include <cstdio>

#include "api/default_device.h"
#include "command_line.h"
#include "commands/command_support.h"
#include "commands/commands.h"
#include "device_probe.h"
#include "foundation/time_text.h"
#include "ini_text.h"
#include "settings_file.h"
#include "support_file.h"
#include "trace_choice.h"

namespace qlq::app {
namespace {

std::string ReadOrFail(const std::string& path) {
    std::string text, error;
    if (!config::ReadSettingsText(path, &text, &error))
        throw SessionError("cannot read " + path + ": " + error);
    return text;
}

void WriteOrFail(const std::string& path, const std::string& text) {
    std::string error;
    if (!config::WriteSettingsText(path, text, &error))
        throw SessionError("cannot write " + path + ": " + error);
}

void PrintDefaultDevice() {
    const std::optional<DefaultDeviceSetting> setting = ReadDefaultDeviceSetting();
    if (setting && !setting->refusal.empty())
        std::printf("Default device: the USB search; the settings file %s is not read: %s\n",
                    setting->source.c_str(), setting->refusal.c_str());
    else if (!setting)
        std::printf("Default device: the USB search (OVJ2534_DEVICE is not set)\n");
    else
        std::printf("Default device: %s (from %s)\n", setting->dataPort.c_str(), setting->source.c_str());
    if (setting && setting->source == "environment")
        std::printf("The environment variable overrides the settings file %s.\n",
                    config::UserSettingsFile().c_str());
}

config::ZipTime Now() {
    const CalendarTime t = SplitTimeMs(LocalTimeMs());
    return {static_cast<unsigned>(t.year), static_cast<unsigned>(t.month),  static_cast<unsigned>(t.day),
            static_cast<unsigned>(t.hour), static_cast<unsigned>(t.minute), static_cast<unsigned>(t.second)};
}

}  // namespace

int RunDefaultDevice(const Context&, const std::vector<std::string>& words) {
    const Arguments args(words, {}, {"clear"});
    if (args.positional().size() > 1 || (args.Flag("clear") && !args.positional().empty()))
        throw UsageError("default-device takes one PORT or --clear");
    if (args.positional().empty() && !args.Flag("clear")) {
        PrintDefaultDevice();
        return 0;
    }
    const std::string path = config::UserSettingsFile();
    if (path.empty())
        throw SessionError("the settings file's folder is unknown (set HOME or XDG_CONFIG_HOME)");
    std::optional<std::string> value;
    if (!args.Flag("clear")) {
        value = args.positional()[0];
        const std::string unwritable = config::IniValueProblem(*value);
        if (!unwritable.empty())
            throw UsageError("the default device cannot be written as given: " + unwritable);
        const std::string problem = DefaultDeviceProblem({*value, path, ""});
        if (!problem.empty())
            throw UsageError(problem);
    }
    WriteOrFail(path, config::WithIniValue(ReadOrFail(path), kDefaultDeviceSetting, value));
    std::printf("Written to %s\n", path.c_str());
    PrintDefaultDevice();
    return 0;
}

int RunTrace(const Context&, const std::vector<std::string>& words) {
    const Arguments args(words, {"flags"}, {"crash"});
    const std::string path = config::TraceIniFile();
    config::TraceChoice choice = config::ReadTraceChoice(ReadOrFail(path));
    if (!args.positional().empty()) {
        const std::string& mode = args.positional()[0];
        if (args.positional().size() > 1 || (mode != "on" && mode != "off"))
            throw UsageError("trace takes on or off");
        choice.on = mode == "on";
        choice.flushEachLine = args.Flag("crash");
        if (const auto flags = args.Option("flags"))
            choice.flags = ParseHex(*flags, "--flags");
        WriteOrFail(path, config::WithTraceChoice(ReadOrFail(path), choice));
    } else if (args.Option("flags") || args.Flag("crash")) {
        throw UsageError("--flags and --crash go with trace on");
    }
    std::printf("Trace: %s%s, flags 0x%X (%s)\n", choice.on ? "on" : "off",
                choice.on && choice.flushEachLine ? ", every line written at once" : "",
                static_cast<unsigned>(choice.flags), path.c_str());
    std::printf("Trace files go to %s\n", config::TraceFolder().c_str());
    if (!GetEnvironment("OVJ2534_DEBUG").value_or("").empty())
        std::printf("The environment variable OVJ2534_DEBUG is set and overrides the ini file.\n");
    return 0;
}

int RunSupportFile(const Context& context, const std::vector<std::string>& words) {
    const Arguments args(words, {}, {"no-device"});
    if (args.positional().empty() || args.positional().size() > 2)
        throw UsageError("support-file needs the zip file to write, and may name a PORT after it");
    const std::string zipPath = args.positional()[0];
    const std::string port = args.positional().size() > 1 ? args.positional()[1] : "";
    std::string deviceText = "No device was tested (--no-device).\n";
    std::string programText = "j2534 (qlq432 tools)\nLibrary: " + context.libraryPath + "\n";
    if (!args.Flag("no-device")) {
        std::fprintf(stderr, "Testing %s...\n", port.empty() ? "the default device" : port.c_str());
        const auto library = LoadLibrary(context.libraryPath);
        deviceText = config::ReportText(config::TestDevice(*library, port));
    }
    programText += "System: " + GetOsDescription() + "\n";
    const config::SupportResult result =
        config::WriteSupportFile(zipPath, config::StandardSupportInput(deviceText, programText, {}), Now());
    if (!result.written)
        throw SessionError(result.problem);
    for (const std::string& note : result.notes) std::printf("Note: %s\n", note.c_str());
    std::printf("Support file written: %s (%zu trace file(s))\n", zipPath.c_str(), result.traceFiles);
    return 0;
}

}  // namespace qlq::app
