#pragma once
// The trace switches: OVJ2534_DEBUG, OVJ2534_DEBUGFILE and OVJ2534_DEBUGFLAGS, and the key settings
// of the trace file format, taken from the environment or from "OVJ2534DLL_DEBUG.ini" in the
// temporary directory, and what their texts mean.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/crypto_keys.h"
#include "foundation/trace_flags.h"

namespace qlq {

// The three switch texts as read ("" when unset) and the key settings.
struct TraceSettings {
    std::string debug;
    std::string file;
    std::string flags;
    CryptoKeySettings keys;
    std::string iniPath;     // the ini file looked at; "" when the environment made it unneeded
    std::string iniRefusal;  // why that file, though there, was not read ("larger than 64 KiB"); else ""
};

// Looks a variable up; nullopt when unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// "%sOVJ2534DLL_DEBUG.ini" in `tempDir`.
std::string TraceIniPath(const std::string& tempDir);

// Reads the settings from `environment` (on every call: the live process environment) and, when
// the ini file in `tempDir` can be trusted (trace/platform/trace_files.h), from its keys before any
// section header. The three switches come from the ini only when OVJ2534_DEBUG is empty in the
// environment, and then all three (a missing key is ""); each key setting comes from the ini when
// the environment leaves it empty.
TraceSettings ReadTraceSettings(const EnvironmentLookup& environment, const std::string& tempDir);
TraceSettings ReadTraceSettings();  // GetEnvironment and GetTempDirectory

// "1", "ON", "YES" or "CRASH", ignoring case.
bool IsTraceSwitchOn(const std::string& debug);
// "CRASH", ignoring case: every line is flushed to disk at once.
bool IsCrashSwitch(const std::string& debug);

// The flags of an OVJ2534_DEBUGFLAGS text: empty gives 1; otherwise the hexadecimal number after the
// first "0x". nullopt when there is no "0x" or no number after it (the caller traces the error and
// uses 1).
std::optional<uint32_t> ParseTraceFlags(const std::string& text);

}  // namespace qlq
