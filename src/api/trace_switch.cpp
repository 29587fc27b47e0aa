#include "api/trace_switch.h"

#include <cstdio>

#include "api/trace_control.h"
#include "dataport/data_port.h"
#include "foundation/time_text.h"
#include "trace/trusted_ini.h"

namespace qlq {

namespace {

TraceTargets TargetsOf(FrontEnd& frontEnd) {
    return {[&frontEnd](PTraceCallback callback, void* user, uint32_t flags) {
                frontEnd.SetTraceCallback(callback, user, flags);
            },
            SetDataPortLogCallback, [](const std::string& text) { std::fputs(text.c_str(), stderr); }};
}

}  // namespace

std::string ConfigureTracing(FrontEnd& frontEnd) {
    const TraceSettings settings = ReadTraceSettings();
    ApplyTraceSettings(settings, GetTempDirectory(), TheTraceLog(), TargetsOf(frontEnd));
    if (settings.iniRefusal.empty())
        return "";
    return SettingsFileRefusalText(settings.iniPath, settings.iniRefusal, J2534_TEXT_BUFFER_SIZE - 1);
}

void StopTracing(FrontEnd& frontEnd) {
    // The devices still open keep their trace: only the close of the last one ends it.
    size_t open = 0;
    frontEnd.GetRegistry().ForEachDevice([&open](const auto&) { ++open; });
    if (open == 0)
        ShutDownTrace(TheTraceLog(), TargetsOf(frontEnd));
}

}  // namespace qlq
