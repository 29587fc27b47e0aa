#pragma once
// The trace switches as the trace page offers them, and their texts in the trace ini file the
// library reads ("OVJ2534DLL_DEBUG.ini" in the temporary directory).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qlq::config {

struct TraceFlag {
    uint32_t bit;
    const char* label;
};

// The flags a user may pick, in the order the page lists them.
const std::vector<TraceFlag>& TraceFlagChoices();

// The flags the library uses when none are set (its "1"): every choice except the full host
// messages.
uint32_t DefaultTraceFlags();

struct TraceChoice {
    bool on = false;
    bool flushEachLine = false;  // "CRASH": the file survives a crash of the application
    uint32_t flags = 0;
};

// The choice the ini text holds (an unreadable flags text reads as the default, as in the library).
TraceChoice ReadTraceChoice(const std::string& iniText);
// `iniText` with the choice written: OVJ2534_DEBUG "1" or "CRASH" (removed when off, so that the
// other keys of the file stay in force) and OVJ2534_DEBUGFLAGS as "0x%X".
std::string WithTraceChoice(const std::string& iniText, const TraceChoice& choice);

// `iniText` with the values of the trace format's keys (OVJ2534_DEBUGKEY, OVJ2534_DEBUGXOR)
// replaced by "(not included)": they must not leave the machine in a support file.
std::string WithoutSecrets(const std::string& iniText);

}  // namespace qlq::config
