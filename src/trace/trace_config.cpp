/*
 * Gathers the trace switches and key texts, from the environment first and the ini file second,
 * and interprets the switch texts. ReadTraceSettings merges the two sources and parses the keys,
 * but leaves the switches as raw text. IsTraceSwitchOn, IsCrashSwitch and ParseTraceFlags give
 * those texts their meaning and keep no state.
 */
#include "trace/trace_config.h"

#include "foundation/strings.h"
#include "foundation/time_text.h"
#include "trace/trusted_ini.h"

namespace qlq {

namespace {

constexpr const char* kDebugSetting = "OVJ2534_DEBUG";
constexpr const char* kDebugFileSetting = "OVJ2534_DEBUGFILE";
constexpr const char* kDebugFlagsSetting = "OVJ2534_DEBUGFLAGS";

}  // namespace

std::string TraceIniPath(const std::string& tempDir) {
    return tempDir + "OVJ2534DLL_DEBUG.ini";
}

TraceSettings ReadTraceSettings(const EnvironmentLookup& environment, const std::string& tempDir) {
    // An unset variable and an empty one are treated alike from here on.
    const auto read = [&](const char* name) { return environment(name).value_or(std::string()); };
    TraceSettings settings;
    settings.debug = read(kDebugSetting);
    settings.file = read(kDebugFileSetting);
    settings.flags = read(kDebugFlagsSetting);
    std::string key = read(kDebugKeySetting);
    std::string xorStart = read(kDebugXorSetting);

    // An empty file or flags text alone does not lead to the ini: with the debug switch and both
    // key texts set, iniPath stays empty.
    if (settings.debug.empty() || key.empty() || xorStart.empty()) {
        settings.iniPath = TraceIniPath(tempDir);
        const TrustedIni trusted = LoadTrustedIni(settings.iniPath);
        settings.iniRefusal = trusted.refusal;
        if (const std::optional<PIniFile>& ini = trusted.ini) {
            // The switches are taken as a set, so a file name set in the environment without
            // OVJ2534_DEBUG is replaced too, by "" if the ini lacks it.
            if (settings.debug.empty()) {
                settings.debug = ini->Value(kDebugSetting, "");
                settings.file = ini->Value(kDebugFileSetting, "");
                settings.flags = ini->Value(kDebugFlagsSetting, "");
            }
            if (key.empty())
                key = ini->Value(kDebugKeySetting, "");
            if (xorStart.empty())
                xorStart = ini->Value(kDebugXorSetting, "");
        }
    }
    // Parsing waits until both sources are merged, since one key text may come from the
    // environment and the other from the ini.
    settings.keys = ParseCryptoKeySettings(key, xorStart);
    return settings;
}

TraceSettings ReadTraceSettings() {
    return ReadTraceSettings(GetEnvironment, GetTempDirectory());
}

bool IsTraceSwitchOn(const std::string& debug) {
    return EqualsIgnoreCase(debug, "1") || EqualsIgnoreCase(debug, "ON") || EqualsIgnoreCase(debug, "YES") ||
           IsCrashSwitch(debug);
}

bool IsCrashSwitch(const std::string& debug) {
    return EqualsIgnoreCase(debug, "CRASH");
}

std::optional<uint32_t> ParseTraceFlags(const std::string& text) {
    if (text.empty())
        return kTraceFlagsDefault;
    // The search is case-sensitive and accepts text before the prefix: "0x1F" gives 31 and
    // "flags=0x10" gives 16, but "1F" and "0X1F" give nullopt.
    const size_t prefix = text.find("0x");
    if (prefix == std::string::npos)
        return std::nullopt;
    bool failed = false;
    const uint32_t flags = ParseUInt32(std::string_view(text).substr(prefix + 2), 16, &failed);
    if (failed)
        return std::nullopt;
    return flags;
}

}  // namespace qlq
