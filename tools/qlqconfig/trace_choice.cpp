/*
 * Translates between the trace ini's text and the on, flush and flags values a user picks, working
 * on strings only, so callers do the file reading and writing. ReadTraceChoice and WithTraceChoice
 * use the same two keys.
 */
#include "trace_choice.h"

#include <cstdio>
#include <iterator>

#include "ini_text.h"
#include "trace/trace_config.h"

namespace qlq::config {
namespace {

constexpr const char* kSwitchKey = "OVJ2534_DEBUG";
constexpr const char* kFlagsKey = "OVJ2534_DEBUGFLAGS";
constexpr const char* kSecretKeys[] = {"OVJ2534_DEBUGKEY", "OVJ2534_DEBUGXOR"};

}  // namespace

const std::vector<TraceFlag>& TraceFlagChoices() {
    static const std::vector<TraceFlag> flags = {
        {0x10, "Transport events and bytes"}, {0x20, "Command packets"},
        {0x40, "Host messages in full"},      {0x100, "Messages read"},
        {0x200, "Messages written"},          {0x400, "Filter messages"},
        {0x800, "Periodic messages"},         {0x1000, "Fast initialisation response"},
    };
    return flags;
}

uint32_t DefaultTraceFlags() {
    // The sum of the choices above without 0x40: 0x30 + 0xF00 + 0x1000.
    return 0x1F30;
}

TraceChoice ReadTraceChoice(const std::string& iniText) {
    TraceChoice choice;
    const std::string debug = IniValue(iniText, kSwitchKey).value_or("");
    choice.on = IsTraceSwitchOn(debug);
    choice.flushEachLine = IsCrashSwitch(debug);
    const std::optional<uint32_t> flags = ParseTraceFlags(IniValue(iniText, kFlagsKey).value_or(""));
    // The default marker is replaced by real bits, so a caller can test each flag against the
    // result.
    choice.flags = !flags || *flags == kTraceFlagsDefault ? DefaultTraceFlags() : *flags;
    return choice;
}

std::string WithTraceChoice(const std::string& iniText, const TraceChoice& choice) {
    // Left empty when the trace is off, which removes the key. The flags are written in either
    // case, so they are still there when the trace is switched on again.
    std::optional<std::string> debug;
    if (choice.on)
        debug = choice.flushEachLine ? "CRASH" : "1";
    char flags[16];
    std::snprintf(flags, sizeof flags, "0x%X", static_cast<unsigned>(choice.flags));
    return WithIniValue(WithIniValue(iniText, kSwitchKey, debug), kFlagsKey, std::string(flags));
}

std::string WithoutSecrets(const std::string& iniText) {
    return WithValuesHidden(iniText, {std::begin(kSecretKeys), std::end(kSecretKeys)}, "(not included)");
}

}  // namespace qlq::config
