#include "api/trace_control.h"

#include "api/product_name.h"
#include "trace/trusted_ini.h"
#include "foundation/time_text.h"

namespace qlq {

namespace {

constexpr unsigned kLibraryBuild = 6594;

void WriteHeader(TraceLog& log) {
    log.Write("%s", FormatTimeText(LocalTimeMs(), 1, "Never").c_str());
    log.Write("J2534 PassThru Library Build %u (%s)", kLibraryBuild, kProductName);
    log.Write("%s", GetOsDescription().c_str());
}

// A trace ini the user wrote but the library could not read is said in the trace when there is
// one, else on the process's standard error: either way the user learns why it had no effect.
void ReportRefusedIni(const TraceSettings& settings, TraceLog& log, const TraceTargets& targets) {
    if (settings.iniRefusal.empty())
        return;
    const std::string text = SettingsFileRefusalText(settings.iniPath, settings.iniRefusal);
    if (log.IsOpen())
        log.Write("@@@@ ERROR: %s", text.c_str());
    else
        targets.report(Format("qlq432: %s\n", text.c_str()));
}

}  // namespace

void ApplyTraceSettings(const TraceSettings& settings, const std::string& directory, TraceLog& log,
                        const TraceTargets& targets) {
    if (!IsTraceSwitchOn(settings.debug)) {
        ShutDownTrace(log, targets);
        ReportRefusedIni(settings, log, targets);
        return;
    }
    if (!log.IsOpen()) {
        log.SetKeys(settings.keys.keys);
        if (settings.file.empty()) {
            const bool exhaustedBefore = log.NumbersExhausted();
            if (!log.OpenNumbered(directory) && log.NumbersExhausted() && !exhaustedBefore)
                targets.report(
                    Format("qlq432: tracing is off: the trace files OVJ2534DLL_000.tr to "
                           "OVJ2534DLL_999.tr in %s are all taken; remove old ones.\n",
                           directory.c_str()));
        } else {
            log.Open(settings.file);
        }
    }
    if (IsCrashSwitch(settings.debug))
        log.SetFlushEachLine();

    const std::optional<uint32_t> parsed = ParseTraceFlags(settings.flags);
    if (!parsed)
        log.Write("@@@@ ERROR: OVJ2534_DEBUGFLAGS is invalid: %s", settings.flags.c_str());
    for (const std::string& error : settings.keys.errors) log.WriteLine(error);
    ReportRefusedIni(settings, log, targets);
    const uint32_t flags = parsed.value_or(kTraceFlagsDefault);

    targets.setTraceCallback(&TraceLog::Callback, &log, flags);
    // Flags without the data port bit switch data port tracing off even when an earlier open of
    // this process switched it on.
    targets.setDataPortCallback(WantsDataPortTrace(flags) ? &TraceLog::Callback : nullptr, &log);
    WriteHeader(log);
}

void ShutDownTrace(TraceLog& log, const TraceTargets& targets) {
    log.Close();
    targets.setTraceCallback(nullptr, nullptr, 0);
    targets.setDataPortCallback(nullptr, nullptr);
}

}  // namespace qlq
